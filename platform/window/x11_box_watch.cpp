// The box watch. Which window is the box's is the server's word: X-Resource
// names the process behind the client that an id belongs to, and RECORD
// tells, in the order the server took them, which client connected, which
// windows each made and where the watch's own question fell among them: a
// window the box's process made and another client took away before the
// question was asked is the box's all the same. Whether anyone
// can still see it is asked of the server too, turn by turn: a window
// manager frames a window as soon as it is mapped, and the window's
// DestroyNotify or UnmapNotify then goes to the frame, not to the root. The
// root's own events still tell, in the server's order however late they
// are read, which windows were made there, shown there, taken from there,
// withdrawn or destroyed there.
#include "platform/window/x11_box_watch.h"

#include <poll.h>
#include <unistd.h>
#include <xcb/record.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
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
// which processes are connected. Where the server keeps no record, a window
// made and destroyed before any question found its maker connected cannot be
// told from the window of a client that left just before, whose place (and
// ids) the box's process took; that process takes tens of milliseconds from
// its connection to its window (it loads its fonts first), so a question
// mostly falls in between.
constexpr auto kAskEvery = std::chrono::milliseconds(2);
// How long the server may take to start its record.
constexpr auto kRecordStartsWithin = std::chrono::seconds(2);
// RECORD's categories of what it tells.
constexpr uint8_t kFromClient = 1, kClientStarted = 2, kClientDied = 3, kEndOfData = 5;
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

// A number of a recorded request, in the byte order its client sends in.
uint32_t read16(const uint8_t* p, bool swapped) {
  return swapped ? uint32_t(p[0]) << 8 | p[1] : uint32_t(p[1]) << 8 | p[0];
}
uint32_t read32(const uint8_t* p, bool swapped) {
  return swapped ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                 : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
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

  // The server's record, where it keeps one: the connection it comes on,
  // and what it told that still counts, in the server's order.
  xcb_connection_t* record = nullptr;
  unsigned int record_request = 0;
  xcb_record_context_t record_context = 0;
  uint32_t own_client = 0;  // the watch's connection's client part
  uint8_t resource_major = 0;
  struct Heard {
    enum Kind : uint8_t { Connected, Left, Made, Asked } kind;
    uint32_t client;
    xcb_window_t window;  // Made: the window, made on the root
  };
  std::vector<Heard> heard;
  // The answers to the questions whose place in the record is still to be
  // heard: the client part of the box's process's ids, if it was connected.
  std::deque<std::optional<uint32_t>> answers;
  bool box_answered = false;  // an answer found the box's process
  bool record_over = false;   // the record ended, or the box's process left without a window

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (record) xcb_disconnect(record);
    if (c) xcb_disconnect(c);
  }

  uint32_t client_of(xcb_window_t w) const { return w & ~id_mask; }

  void StartRecord(const std::string& display);

  // Whether an event came from where the watch listens: the root, or the
  // box's window itself, wherever it is.
  bool HeardOf(xcb_window_t event) const { return event == root || (box && event == box->id); }

  // The window of that id made last: an id is made again only once the
  // window that had it is destroyed, so news of the id is of that one.
  Made* find(xcb_window_t w) {
    if (box) return box->id == w ? &*box : nullptr;
    for (auto m = made.rbegin(); m != made.rend(); ++m)
      if (m->id == w) return &*m;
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
    if (record || m.destroyed || m.alive_with_box) return false;
    if (!box_client) return true;
    return client_of(m.id) == *box_client && m.made_at < box_found_at && !m.asked;
  }

  bool QuestionDue() const {
    if (box || !box_process) return false;
    if (record) return !box_answered;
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
    if (record) {
      // Which windows are the process's own, the record tells.
      answers.push_back(box_client_now);
      next_question = Clock::now() + kAskEvery;
      if (box_client_now && !std::exchange(box_answered, true) && x11_box_watch_sees_box_process)
        x11_box_watch_sees_box_process();
      return;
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

  // What the record told since the last read, kept while it may still
  // count: once the box's process is found, only what that process did.
  void ReadRecord() {
    for (;;) {
      void* raw = nullptr;
      xcb_generic_error_t* error = nullptr;
      if (!xcb_poll_for_reply(record, record_request, &raw, &error)) break;
      std::free(error);
      if (!raw) {
        record_over = true;
        break;
      }
      const Reply<xcb_record_enable_context_reply_t> r(static_cast<xcb_record_enable_context_reply_t*>(raw));
      const uint32_t client = client_of(r->xid_base);
      if (r->category == kEndOfData) record_over = true;
      if (r->category == kClientStarted) Hear({Heard::Connected, client, 0});
      if (r->category == kClientDied) Hear({Heard::Left, client, 0});
      if (r->category != kFromClient) continue;
      // One or more requests of that client, as it sent them.
      const bool swapped = r->client_swapped;
      const uint8_t* p = xcb_record_enable_context_data(r.get());
      size_t left = size_t(xcb_record_enable_context_data_length(r.get()));
      while (left >= 4) {
        size_t head = 4;
        uint64_t bytes = uint64_t(read16(p + 2, swapped)) * 4;
        if (bytes == 0) {  // a big request's length follows
          if (left < 8) break;
          head = 8;
          bytes = uint64_t(read32(p + 4, swapped)) * 4;
        }
        if (bytes < head || bytes > left) break;
        if (p[0] == XCB_CREATE_WINDOW && bytes >= head + 8 && read32(p + head + 4, swapped) == root)
          Hear({Heard::Made, client, read32(p + head, swapped)});
        if (p[0] == resource_major && p[1] == XCB_RES_QUERY_CLIENT_IDS && client == own_client)
          Hear({Heard::Asked, client, 0});
        p += bytes;
        left -= size_t(bytes);
      }
    }
    PlaceAnswers();
  }

  void Hear(const Heard& h) {
    if (!box_client || h.client == *box_client) heard.push_back(h);
  }

  // Places each answer where its question fell in the record. A question
  // that did not find the box's process was taken before that process
  // connected: what came before it does not count. One that found it was
  // taken while it was connected: the windows the client at its place made
  // since it last connected or left there are the process's own.
  void PlaceAnswers() {
    while (!box_client) {
      const auto asked = std::find_if(heard.begin(), heard.end(), [](const Heard& h) { return h.kind == Heard::Asked; });
      if (asked == heard.end() || answers.empty()) return;
      const std::optional<uint32_t> found = answers.front();
      answers.pop_front();
      if (!found) {
        heard.erase(heard.begin(), asked + 1);
        continue;
      }
      auto since = asked;
      while (since != heard.begin() && !(since[-1].client == *found && since[-1].kind != Heard::Made)) --since;
      heard.erase(heard.begin(), since);
      box_client = found;
      std::erase_if(heard, [&](const Heard& h) { return h.client != *found || h.kind == Heard::Asked; });
      std::erase_if(made, [&](const Made& m) { return client_of(m.id) != *found; });
    }
  }

  // The box's window: the first made on the root that the box's process
  // made, as the server said. It makes exactly one.
  void FindBoxWindow() {
    if (box || !box_client) return;
    const Made* chosen = nullptr;
    if (record) {
      std::optional<xcb_window_t> named;
      for (const Heard& h : heard) {
        if (h.kind == Heard::Left) record_over = true;
        if (h.kind == Heard::Made) named = h.window;
        if (h.kind != Heard::Connected) break;
      }
      if (!named) return;
      // The root's news of the window, up to now: what the root told of it
      // before it was known to be the box's (its withdrawal above all).
      // The server took the window's making before this round trip, and
      // sent its news on this connection before the answer.
      std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
      ReadEvents();
      chosen = find(*named);
      box = chosen ? *chosen : Made{*named};
      // The record has told what it was for: nobody reads it from now on.
      xcb_record_free_context(c, record_context);
      xcb_disconnect(record);
      record = nullptr;
    } else {
      for (const Made& m : made) {
        if (client_of(m.id) == *box_client && (m.alive_with_box || m.made_at >= box_found_at)) {
          chosen = &m;
          break;
        }
      }
      if (!chosen) return;
      box = *chosen;
    }
    // What becomes of it is heard of from now on wherever a window manager
    // puts it (its map inside a frame, above all); one gone already answers
    // with an error, which the next check finds too.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, box->id, XCB_CW_EVENT_MASK, &mask);
    made.clear();
    heard.clear();
    next_check = Clock::time_point{};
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
  xcb_prefetch_extension_data(s->c, &xcb_record_id);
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
  s->resource_major = resource->major_opcode;
  s->own_client = s->client_of(setup->resource_id_base);
  s->StartRecord(display);
  s->box_comes_until = Clock::now() + kBoxComesWithin;
  s_ = std::move(s);
}

// Has the server record, from now on, every client that connects or
// leaves, every window made on the root and every question this watch asks
// of X-Resource, on a connection of its own. Without RECORD (or where it is
// refused) the watch goes on without.
void X11BoxWatch::State::StartRecord(const std::string& display) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_record_id);
  if (!extension || !extension->present) return;
  xcb_connection_t* r = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
  const xcb_record_context_t context = xcb_generate_id(c);
  const xcb_record_client_spec_t every = XCB_RECORD_CS_ALL_CLIENTS;
  xcb_record_range_t range{};
  range.core_requests = {XCB_CREATE_WINDOW, XCB_CREATE_WINDOW};
  range.ext_requests.major = {resource_major, resource_major};
  range.ext_requests.minor = {XCB_RES_QUERY_CLIENT_IDS, XCB_RES_QUERY_CLIENT_IDS};
  range.client_started = 1;
  range.client_died = 1;
  const Reply<xcb_generic_error_t> refused(
      xcb_request_check(c, xcb_record_create_context_checked(c, context, 0, 1, 1, &every, &range)));
  if (refused || xcb_connection_has_error(r)) {
    xcb_disconnect(r);
    return;
  }
  // The record is in force once the server says it starts.
  const unsigned int request = xcb_record_enable_context(r, context).sequence;
  xcb_flush(r);
  const auto until = Clock::now() + kRecordStartsWithin;
  for (;;) {
    void* raw = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(r, request, &raw, &error)) {
      std::free(error);
      const bool started = raw != nullptr;
      std::free(raw);
      if (!started) break;
      record = r;
      record_request = request;
      record_context = context;
      return;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd p{xcb_get_file_descriptor(r), POLLIN, 0};
    if (left <= 0 || xcb_connection_has_error(r) || (poll(&p, 1, int(left)) < 0 && errno != EINTR)) break;
  }
  xcb_disconnect(r);
}

X11BoxWatch::~X11BoxWatch() = default;

void X11BoxWatch::SetBoxProcess(pid_t pid) {
  if (s_ && !s_->box_process) s_->box_process = pid;
}

bool X11BoxWatch::Withdrawn() const { return s_ && s_->box && s_->box->withdrawn; }

std::array<int, 2> X11BoxWatch::ConnectionDescriptors() const {
  if (!s_) return {-1, -1};
  return {xcb_get_file_descriptor(s_->c), s_->record ? xcb_get_file_descriptor(s_->record) : -1};
}

X11Watch X11BoxWatch::Wait(int ms) {
  if (!s_) return X11Watch::Off;
  State& s = *s_;
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // The server gone: SDL's own connection reports that.
    if (xcb_connection_has_error(s.c) || (s.record && xcb_connection_has_error(s.record))) return X11Watch::Off;
    // The events last: the answers read meanwhile may have brought some
    // along, which the poll below would not see come.
    if (s.QuestionDue() && Clock::now() >= s.next_question) s.AskWhoIsConnected();
    if (s.record && !s.box) s.ReadRecord();
    s.ReadEvents();
    s.FindBoxWindow();
    if (s.box && !s.box->destroyed && Clock::now() >= s.next_check) {
      s.CheckBoxWindow();
      s.ReadEvents();
    }
    if (s.box && s.box->destroyed) s.gone = true;
    if (s.gone) return X11Watch::Gone;
    const auto now = Clock::now();
    if (!s.box && (now > s.box_comes_until || s.record_over)) return X11Watch::Off;
    if (now >= until) return X11Watch::Watching;
    xcb_flush(s.c);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(s.NextDue(until) - now).count();
    pollfd p[2] = {{xcb_get_file_descriptor(s.c), POLLIN, 0}, {-1, POLLIN, 0}};
    if (s.record && !s.box) p[1].fd = xcb_get_file_descriptor(s.record);
    if (poll(p, 2, int(std::max<int64_t>(left, 0))) < 0 && errno != EINTR) return X11Watch::Off;
  }
}

}  // namespace plat
