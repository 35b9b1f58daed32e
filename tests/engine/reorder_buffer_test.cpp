// ReorderBuffer: items leave in the places' order, each place's together,
// whatever order the places finish in.
#include "engine/reorder_buffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xl {
namespace {

struct Recorder {
  std::vector<std::string> out;
  ReorderBuffer<std::string> buffer{[this](std::string& item) { out.push_back(item); }};
};

TEST(ReorderBuffer, TheFirstPlaceWritesAtOnceLaterOnesWaitForIt) {
  Recorder r;
  const auto a = r.buffer.Open();
  r.buffer.Add(a, "a1");
  EXPECT_EQ(r.out, (std::vector<std::string>{"a1"}));
  r.buffer.Hold(a);  // a's POST is under way
  EXPECT_EQ(r.buffer.Release(a), 0u);
  const auto b = r.buffer.Open();
  r.buffer.Add(b, "b1");
  r.buffer.Add(b, "b2");
  EXPECT_EQ(r.buffer.Release(b), 0u) << "b is done but a is not";
  EXPECT_EQ(r.out, (std::vector<std::string>{"a1"}));
  r.buffer.Add(a, "a2");  // a's outcome, after b was done
  EXPECT_EQ(r.out, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(r.buffer.Release(a), 2u);
  EXPECT_EQ(r.out, (std::vector<std::string>{"a1", "a2", "b1", "b2"}));
  EXPECT_TRUE(r.buffer.Empty());
}

TEST(ReorderBuffer, OutcomesInAnyOrderKeepThePlacesOrder) {
  // Four articles with their POSTs under way finish in every order of a
  // small table; the output is always the places' order.
  const std::vector<std::vector<int>> finishes = {
      {0, 1, 2, 3}, {3, 2, 1, 0}, {1, 3, 0, 2}, {2, 0, 3, 1}};
  for (const auto& order : finishes) {
    Recorder r;
    std::vector<ReorderBuffer<std::string>::Place> places;
    for (int i = 0; i < 4; ++i) {
      places.push_back(r.buffer.Open());
      r.buffer.Add(places.back(), "start " + std::to_string(i));
      r.buffer.Hold(places.back());
      r.buffer.Release(places.back());
    }
    for (const int i : order) {
      r.buffer.Add(places[i], "end " + std::to_string(i));
      r.buffer.Release(places[i]);
    }
    EXPECT_EQ(r.out, (std::vector<std::string>{"start 0", "end 0", "start 1", "end 1", "start 2",
                                               "end 2", "start 3", "end 3"}))
        << "finish order " << order[0] << order[1] << order[2] << order[3];
    EXPECT_TRUE(r.buffer.Empty());
  }
}

TEST(ReorderBuffer, LinesBetweenPlacesWaitForThePlacesBeforeThem) {
  Recorder r;
  r.buffer.AddBetween("login");  // nothing open: at once
  const auto a = r.buffer.Open();
  r.buffer.Hold(a);
  r.buffer.Release(a);
  r.buffer.AddBetween("list 2");
  r.buffer.AddBetween("found 3");
  const auto b = r.buffer.Open();
  r.buffer.Add(b, "b1");
  r.buffer.Release(b);
  EXPECT_EQ(r.out, (std::vector<std::string>{"login"}));
  r.buffer.Add(a, "a published");
  EXPECT_EQ(r.buffer.Release(a), 3u);
  EXPECT_EQ(r.out, (std::vector<std::string>{"login", "a published", "list 2", "found 3", "b1"}));
}

TEST(ReorderBuffer, AnUnknownOrFinishedPlaceNeitherLosesNorReordersItems) {
  Recorder r;
  const auto a = r.buffer.Open();
  r.buffer.Release(a);
  EXPECT_EQ(r.buffer.Release(a), 0u) << "a second release of a finished place";
  r.buffer.Add(a, "late");  // goes between places: nothing open, so at once
  const auto b = r.buffer.Open();
  r.buffer.Add(a, "later");  // after b
  r.buffer.Add(b, "b1");
  EXPECT_EQ(r.out, (std::vector<std::string>{"late", "b1"}));
  r.buffer.Release(b);
  EXPECT_EQ(r.out, (std::vector<std::string>{"late", "b1", "later"}));
}

}  // namespace
}  // namespace xl
