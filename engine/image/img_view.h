// Engine images as the drawing code (engine/draw) sees them.
#pragma once

#include "engine/draw/draw.h"
#include "engine/image/img.h"

// A locked image as the drawing code sees it: whole, from pixel (0, 0).
// Every image of a draw is locked whole, so the drawing code can clip
// against each one and never reaches outside its pixels.
draw::ImageView viewOf(const imgCTy& img);
