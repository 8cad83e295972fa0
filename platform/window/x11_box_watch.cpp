// The box watch. Which window is the box's is the server's word: X-Resource
// names the process behind the client that an id belongs to. Whether anyone
// can still see it is asked of the server too, turn by turn: a window
// manager frames a window as soon as it is mapped, and the window's
// DestroyNotify or UnmapNotify then goes to the frame, not to the root. The
// root's own events still tell, in the server's order however late they
// are read, which windows were made there, shown there, taken from there,
// withdrawn or destroyed there.
#include "platform/window/x11_box_watch.h"

#include <poll.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/window/x11_box_watch_seams.h"

void (*x11_box_watch_sees_box_process)() = nullptr;

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

// The box's window comes this long after the box's process at the most; a
// box that shows none by then is not looked for any longer.
constexpr auto kBoxComesWithin = std::chrono::seconds(15);
// Until the box's process is found connected, the server is asked this often
// which processes are connected. That process takes tens of milliseconds
// from its connection to its window (it loads its fonts first), so a
// question falls in between; a window made and destroyed before any
// question found its maker connected cannot be told from the window of a
// client that left just before, whose place (and ids) the box's process took.
constexpr auto kAskEvery = std::chrono::milliseconds(2);
// The state of the box's window is asked this often, and at once when the
// root tells news of it.
constexpr auto kCheckEvery = std::chrono::milliseconds(50);
// A window manager takes a moment to frame a window, to give one back to the
// root or to iconify one: a state in which nobody can see the box counts
// once it has lasted this long. A destroyed window counts at once.
constexpr auto kUnseenSettles = std::chrono::milliseconds(200);
// ICCCM's WM_STATE values of a shown and of an iconified window.
constexpr uint32_t kNormalState = 1, kIconicState = 3;

// XCB hands each reply and event over in memory of the C library's own.
struct FreeWithC {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeWithC>;

// The first 32-bit item of a property (a window, a state), or 0.
uint32_t first_item(const xcb_get_property_reply_t* r) {
  if (!r || r->format != 32 || xcb_get_property_value_length(r) < 4) return 0;
  return *static_cast<const uint32_t*>(xcb_get_property_value(r));
}

}  // namespace

struct X11BoxWatch::State {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  // An id's client part, the same for every id a client makes, is what
  // this mask leaves out.
  uint32_t id_mask = 0;
  xcb_atom_t wm_state = 0, wm_selection = 0, wm_check = 0;
  Clock::time_point box_comes_until{};

  pid_t box_process = 0;
  std::optional<uint32_t> box_client;  // the client part of the box's process's ids, once found
  uint32_t box_found_at = 0;           // the sequence of the question that found it
  Clock::time_point next_question{};

  // A window made on the root since the watch began, and what became of it
  // there.
  struct Made {
    xcb_window_t id = 0;
    uint32_t made_at = 0;      // the sequence of its CreateNotify
    bool destroyed = false;    // at the root, or found so
    bool alive_with_box = false;  // found alive while its id's client was the box's process
    bool asked = false;        // asked about since the box's process was found
    bool shown = false;        // mapped at the root, or found viewable
    bool left_root = false;    // reparented away: framed by a manager, or taken by a client
    bool withdrawn = false;    // its withdrawal was told to the root
  };
  std::vector<Made> made;    // in the order they were made
  std::optional<Made> box;   // the box's window, with all that became of it
  std::optional<Clock::time_point> unseen_since;
  Clock::time_point next_check{};
  bool gone = false;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (c) xcb_disconnect(c);
  }

  uint32_t client_of(xcb_window_t w) const { return w & ~id_mask; }

  // Whether an event came from where the watch listens: the root, or the
  // box's window itself, wherever it is.
  bool HeardOf(xcb_window_t event) const { return event == root || (box && event == box->id); }

  Made* find(xcb_window_t w) {
    if (box) return box->id == w ? &*box : nullptr;
    for (Made& m : made)
      if (m.id == w) return &m;
    return nullptr;
  }

  // What the root told since the last read: windows made there, and what
  // became of them. Events another client made up (sent with the synthetic
  // bit) tell nothing of the windows, but one: the unmap a client sends the
  // root as it withdraws its window (ICCCM), which the box sends as it
  // closes itself after a person's answer.
  void ReadEvents() {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
      const Reply<xcb_generic_event_t> e(raw);
      const uint8_t type = e->response_type & 0x7f;
      if (e->response_type & 0x80) {
        const auto* n = reinterpret_cast<const xcb_unmap_notify_event_t*>(raw);
        if (type == XCB_UNMAP_NOTIFY && n->event == root)
          if (Made* m = find(n->window)) m->withdrawn = true;
        continue;
      }
      switch (type) {
        case XCB_CREATE_NOTIFY: {
          const auto* n = reinterpret_cast<const xcb_create_notify_event_t*>(raw);
          if (!box && n->parent == root && (!box_client || client_of(n->window) == *box_client))
            made.push_back({n->window, e->full_sequence});
          break;
        }
        case XCB_DESTROY_NOTIFY: {
          const auto* n = reinterpret_cast<const xcb_destroy_notify_event_t*>(raw);
          if (!HeardOf(n->event)) break;
          if (Made* m = find(n->window)) m->destroyed = true;
          break;
        }
        case XCB_MAP_NOTIFY: {
          const auto* n = reinterpret_cast<const xcb_map_notify_event_t*>(raw);
          if (!HeardOf(n->event)) break;
          if (Made* m = find(n->window)) {
            m->shown = true;
            CheckSoon(m);
          }
          break;
        }
        case XCB_UNMAP_NOTIFY: {
          const auto* n = reinterpret_cast<const xcb_unmap_notify_event_t*>(raw);
          if (HeardOf(n->event)) CheckSoon(find(n->window));
          break;
        }
        case XCB_REPARENT_NOTIFY: {
          const auto* n = reinterpret_cast<const xcb_reparent_notify_event_t*>(raw);
          if (!HeardOf(n->event)) break;
          if (Made* m = find(n->window)) {
            if (n->parent != root) m->left_root = true;
            CheckSoon(m);
          }
          break;
        }
        default:
          break;
      }
    }
  }

  void CheckSoon(const Made* m) {
    if (m && box && m == &*box) next_check = Clock::time_point{};
  }

  // Whether a window still has to be asked about to know whether the box's
  // process made it.
  bool StillToAsk(const Made& m) const {
    if (m.destroyed || m.alive_with_box) return false;
    if (!box_client) return true;
    return client_of(m.id) == *box_client && m.made_at < box_found_at && !m.asked;
  }

  bool QuestionDue() const {
    if (box || !box_process) return false;
    if (!box_client) return true;
    return std::any_of(made.begin(), made.end(), [&](const Made& m) { return StillToAsk(m); });
  }

  // Asks the server which processes are connected, and then whether the
  // windows that may be the box's still exist: a window found alive after
  // its id's client was found to be the box's process is that process's own
  // (the windows of a client that left went with it, and a client's place
  // is given to another only once it has left). One round trip.
  void AskWhoIsConnected() {
    const xcb_res_client_id_spec_t every{0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    const xcb_res_query_client_ids_cookie_t clients_asked = xcb_res_query_client_ids(c, 1, &every);
    struct Asked {
      xcb_window_t id;
      xcb_get_window_attributes_cookie_t cookie;
    };
    std::vector<Asked> asked;
    for (const Made& m : made)
      if (StillToAsk(m)) asked.push_back({m.id, xcb_get_window_attributes(c, m.id)});
    const Reply<xcb_res_query_client_ids_reply_t> clients(
        xcb_res_query_client_ids_reply(c, clients_asked, nullptr));
    std::optional<uint32_t> box_client_now;
    if (clients) {
      for (auto it = xcb_res_query_client_ids_ids_iterator(clients.get()); it.rem; xcb_res_client_id_value_next(&it)) {
        if (it.data->spec.mask != XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID || it.data->length < 4) continue;
        if (pid_t(*xcb_res_client_id_value_value(it.data)) == box_process)
          box_client_now = client_of(it.data->spec.client);
      }
    }
    const bool found_now = box_client_now && !box_client;
    if (found_now) {
      box_client = box_client_now;
      box_found_at = clients_asked.sequence;
    }
    for (const Asked& a : asked) {
      const Reply<xcb_get_window_attributes_reply_t> attributes(
          xcb_get_window_attributes_reply(c, a.cookie, nullptr));
      Made* m = find(a.id);
      if (!m) continue;
      if (!attributes) {
        m->destroyed = true;
      } else if (box_client_now && client_of(a.id) == *box_client_now) {
        m->alive_with_box = true;
      }
      if (box_client) m->asked = true;
    }
    if (box_client) std::erase_if(made, [&](const Made& m) { return client_of(m.id) != *box_client; });
    next_question = Clock::now() + kAskEvery;
    if (found_now && x11_box_watch_sees_box_process) x11_box_watch_sees_box_process();
  }

  // The box's window: the first made on the root that the box's process
  // made, as the server said. It makes exactly one.
  void FindBoxWindow() {
    if (box || !box_client) return;
    for (const Made& m : made) {
      if (client_of(m.id) != *box_client) continue;
      if (m.alive_with_box || m.made_at >= box_found_at) {
        box = m;
        // What becomes of it is heard of from now on wherever a window
        // manager puts it (its map inside a frame, above all); one gone
        // already answers with an error, which the next check finds too.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, box->id, XCB_CW_EVENT_MASK, &mask);
        made.clear();
        next_check = Clock::time_point{};
        return;
      }
    }
  }

  // Whether a window of a client other than the window manager holds the
  // box's window, from `parent` up to the root; nothing when a window on
  // the way went meanwhile (it is asked again soon).
  std::optional<bool> HeldByAnotherClient(xcb_window_t parent, const std::vector<uint32_t>& manager) {
    for (int depth = 0; parent != root; ++depth) {
      if (depth == 32 || std::find(manager.begin(), manager.end(), client_of(parent)) == manager.end()) return true;
      const Reply<xcb_query_tree_reply_t> up(xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr));
      if (!up) return std::nullopt;
      parent = up->parent;
    }
    return false;
  }

  // Asks the state of the box's window, and counts it gone once nobody can
  // see it, or has seen it for a while: destroyed; unmapped at the root
  // after it was shown or framed; held by another client's window and not
  // viewable; or inside the window manager's frame and no longer managed.
  // Kept: viewable, iconified (the player can bring it back), and inside
  // the manager's frame while it manages it (on another desktop, shaded).
  void CheckBoxWindow() {
    const auto now = Clock::now();
    next_check = now + kCheckEvery;
    const auto attributes_asked = xcb_get_window_attributes(c, box->id);
    const auto state_asked = xcb_get_property(c, 0, box->id, wm_state, wm_state, 0, 2);
    const auto tree_asked = xcb_query_tree(c, box->id);
    const auto selection_asked = xcb_get_selection_owner(c, wm_selection);
    const auto check_asked = xcb_get_property(c, 0, root, wm_check, XCB_ATOM_WINDOW, 0, 1);
    const Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, attributes_asked, nullptr));
    const Reply<xcb_get_property_reply_t> state(xcb_get_property_reply(c, state_asked, nullptr));
    const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, tree_asked, nullptr));
    const Reply<xcb_get_selection_owner_reply_t> selection(
        xcb_get_selection_owner_reply(c, selection_asked, nullptr));
    const Reply<xcb_get_property_reply_t> check(xcb_get_property_reply(c, check_asked, nullptr));
    if (!attributes || !tree) {
      box->destroyed = true;
      return;
    }
    const uint32_t says = first_item(state.get());
    const bool viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    if (viewable) box->shown = true;
    bool unseen = false;
    if (!viewable && says != kIconicState && tree->parent == root) {
      // Not mapped yet is the box's own doing: it is being shown.
      unseen = box->shown || box->left_root;
    } else if (!viewable && says != kIconicState) {
      // The manager is the client that holds the ICCCM manager selection,
      // or that names its check window on the root.
      std::vector<uint32_t> manager;
      if (selection && selection->owner) manager.push_back(client_of(selection->owner));
      if (const uint32_t w = first_item(check.get())) manager.push_back(client_of(w));
      const std::optional<bool> held = HeldByAnotherClient(tree->parent, manager);
      if (!held) return;
      // A window the manager framed and has not shown yet is being set up.
      unseen = *held || (says != kNormalState && box->shown);
    }
    if (!unseen) {
      unseen_since.reset();
    } else if (!unseen_since) {
      unseen_since = now;
    } else if (now - *unseen_since >= kUnseenSettles) {
      gone = true;
    }
    if (unseen_since) next_check = std::min(next_check, *unseen_since + kUnseenSettles);
  }

  // When a question is due next, if before `until`.
  Clock::time_point NextDue(Clock::time_point until) const {
    if (QuestionDue()) until = std::min(until, next_question);
    if (box) until = std::min(until, next_check);
    return until;
  }
};

X11BoxWatch::X11BoxWatch(const std::string& display) {
  auto s = std::make_unique<State>();
  int screen = 0;
  s->c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen);
  if (xcb_connection_has_error(s->c)) return;
  const xcb_setup_t* setup = xcb_get_setup(s->c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return;
  s->root = it.data->root;
  s->id_mask = setup->resource_id_mask;
  const std::string selection = "WM_S" + std::to_string(screen);
  const char* const names[] = {"WM_STATE", selection.c_str(), "_NET_SUPPORTING_WM_CHECK"};
  xcb_atom_t* const atoms[] = {&s->wm_state, &s->wm_selection, &s->wm_check};
  xcb_intern_atom_cookie_t asked[std::size(names)];
  for (size_t i = 0; i < std::size(names); ++i)
    asked[i] = xcb_intern_atom(s->c, 0, uint16_t(std::strlen(names[i])), names[i]);
  xcb_prefetch_extension_data(s->c, &xcb_res_id);
  // Every window made on the screen from now on is told of. The check waits
  // for the server's answer: the selection is in force before the box's
  // process can make its window.
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  const xcb_void_cookie_t selected = xcb_change_window_attributes_checked(s->c, s->root, XCB_CW_EVENT_MASK, &mask);
  bool named = true;
  for (size_t i = 0; i < std::size(names); ++i) {
    const Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(s->c, asked[i], nullptr));
    if (r) *atoms[i] = r->atom;
    named = named && r;
  }
  const Reply<xcb_generic_error_t> refused(xcb_request_check(s->c, selected));
  if (!named || refused) return;
  // The server's word on makers is taken only where it names this process
  // for this connection: a server in another PID namespace, or one reached
  // through another process (ssh -X), names other numbers, or none.
  const xcb_query_extension_reply_t* resource = xcb_get_extension_data(s->c, &xcb_res_id);
  if (!resource || !resource->present) return;
  const xcb_res_client_id_spec_t self{xcb_generate_id(s->c), XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  const Reply<xcb_res_query_client_ids_reply_t> said(
      xcb_res_query_client_ids_reply(s->c, xcb_res_query_client_ids(s->c, 1, &self), nullptr));
  bool names_us = false;
  if (said) {
    for (auto i = xcb_res_query_client_ids_ids_iterator(said.get()); i.rem; xcb_res_client_id_value_next(&i))
      names_us = names_us || (i.data->length >= 4 && pid_t(*xcb_res_client_id_value_value(i.data)) == getpid());
  }
  if (!names_us) return;
  s->box_comes_until = Clock::now() + kBoxComesWithin;
  s_ = std::move(s);
}

X11BoxWatch::~X11BoxWatch() = default;

void X11BoxWatch::SetBoxProcess(pid_t pid) {
  if (s_ && !s_->box_process) s_->box_process = pid;
}

bool X11BoxWatch::Withdrawn() const { return s_ && s_->box && s_->box->withdrawn; }

int X11BoxWatch::ConnectionDescriptor() const { return s_ ? xcb_get_file_descriptor(s_->c) : -1; }

X11Watch X11BoxWatch::Wait(int ms) {
  if (!s_) return X11Watch::Off;
  State& s = *s_;
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // The server gone: SDL's own connection reports that.
    if (xcb_connection_has_error(s.c)) return X11Watch::Off;
    // The events last: the answers read meanwhile may have brought some
    // along, which the poll below would not see come.
    if (s.QuestionDue() && Clock::now() >= s.next_question) s.AskWhoIsConnected();
    s.ReadEvents();
    s.FindBoxWindow();
    if (s.box && !s.box->destroyed && Clock::now() >= s.next_check) {
      s.CheckBoxWindow();
      s.ReadEvents();
    }
    if (s.box && s.box->destroyed) s.gone = true;
    if (s.gone) return X11Watch::Gone;
    const auto now = Clock::now();
    if (!s.box && now > s.box_comes_until) return X11Watch::Off;
    if (now >= until) return X11Watch::Watching;
    xcb_flush(s.c);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(s.NextDue(until) - now).count();
    pollfd p{xcb_get_file_descriptor(s.c), POLLIN, 0};
    if (poll(&p, 1, int(std::max<int64_t>(left, 0))) < 0 && errno != EINTR) return X11Watch::Off;
  }
}

}  // namespace plat
