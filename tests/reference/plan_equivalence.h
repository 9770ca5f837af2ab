// Comparing a fast plan strategy with its reference on a fixed sample of
// colours; see reference/plan_pairs.h for how a program is registered.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "plan_pairs.h"

// Every palette colour and its neighbours within 2 per channel, all 256
// greys, the cube of every 15th value per channel, 40,000 colours from a
// fixed-seed generator, and from every cell of 8 x 8 x 8 colours one corner
// and one colour on or next to its faces; the same list on every machine.
std::vector<uint32_t> EquivalenceColours();

// The colours of the list at which same(colour) fails, ascending, once each.
std::vector<uint32_t> ColoursFailing(const std::vector<uint32_t>& colours,
                                     const std::function<bool(uint32_t)>& same);

// The colours of the list for which the pair's two plans differ, ascending.
std::vector<uint32_t> ColoursWherePlansDiffer(const PlanPair& pair,
                                              const std::vector<uint32_t>& colours,
                                              const Palette& palette = DefaultPalette());
