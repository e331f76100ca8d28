#pragma once
// Polls a condition until it holds or a generous bound passes: for what a
// test can only observe from outside (a socket installed, a server session
// ended), never as a stand-in for an ordering the code should guarantee.
#include <chrono>
#include <thread>

namespace tv::testing {

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(15)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

}  // namespace tv::testing
