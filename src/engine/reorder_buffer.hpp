// ReorderBuffer: what several articles under way at once write comes out in
// the articles' order, each article's items together.
//
// Each article gets a place, in the order the run meets them. An item added
// to the first place still open goes out at once; an item of a later place
// waits until every place before it is done, then goes out with the rest of
// its place. A place is done when its holds are gone: the run holds it while
// it works on the article, and once more for each thing it still waits for
// (a POST's answer). Items between articles (a list page's lines) go after
// every place open when they are added.
//
// Threading: one thread (the run's). Deliver is called inside Add, Release
// and AddBetween, never with anything of the buffer half done.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace xl {

template <typename Item>
class ReorderBuffer {
 public:
  using Place = std::uint64_t;
  using Deliver = std::function<void(Item&)>;

  explicit ReorderBuffer(Deliver deliver) : deliver_(std::move(deliver)) {}

  // A new place after every place open now, held once (by its opener).
  Place Open() {
    places_.push_back({++lastPlace_, 1, {}, false});
    return lastPlace_;
  }
  // One more hold on an open place.
  void Hold(Place place) {
    if (Slot* slot = Find(place)) ++slot->holds;
  }
  // One hold less. Returns how many places this delivered whole (the place
  // and those after it that were waiting only for it).
  std::size_t Release(Place place) {
    Slot* slot = Find(place);
    if (slot == nullptr || slot->holds == 0) return 0;
    --slot->holds;
    return Flush();
  }
  // An item of an open place (an unknown place's item goes between places).
  void Add(Place place, Item item) {
    Slot* slot = Find(place);
    if (slot == nullptr) return AddBetween(std::move(item));
    if (slot == &places_.front()) {
      deliver_(item);
    } else {
      slot->items.push_back(std::move(item));
    }
  }
  // An item after every place open now; out at once when none is.
  void AddBetween(Item item) {
    if (places_.empty()) {
      deliver_(item);
      return;
    }
    // A place of its own, without holds (the last one when it is such a place).
    if (!places_.back().between) places_.push_back({++lastPlace_, 0, {}, true});
    places_.back().items.push_back(std::move(item));
  }
  // No place is open and nothing waits.
  bool Empty() const { return places_.empty(); }

 private:
  struct Slot {
    Place place;
    int holds;
    std::vector<Item> items;
    bool between = false;
  };
  Slot* Find(Place place) {
    const auto it = std::find_if(places_.begin(), places_.end(),
                                 [&](const Slot& slot) { return slot.place == place; });
    return it == places_.end() ? nullptr : &*it;
  }
  // Delivers the places at the front that are done, and what the new first
  // place holds so far (from then on its items go out as they come).
  std::size_t Flush() {
    std::size_t done = 0;
    while (!places_.empty()) {
      Slot& front = places_.front();
      std::vector<Item> items = std::move(front.items);
      front.items.clear();
      for (Item& item : items) deliver_(item);
      if (front.holds != 0) break;
      places_.pop_front();
      ++done;
    }
    return done;
  }

  Deliver deliver_;
  std::deque<Slot> places_;
  Place lastPlace_ = 0;
};

}  // namespace xl
