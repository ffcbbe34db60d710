// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a libFuzzer target without libFuzzer: every file of a corpus folder,
// then a fixed number of seeded random and mutated inputs, so that the normal
// test run keeps each parser honest. `make fuzz` runs the real fuzzer.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  std::vector<std::vector<uint8_t>> corpus;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    if (!std::filesystem::is_directory(argv[i], ec)) continue;
    for (const auto& e : std::filesystem::directory_iterator(argv[i])) {
      std::ifstream f(e.path(), std::ios::binary);
      corpus.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
  }
  for (const auto& c : corpus) LLVMFuzzerTestOneInput(c.data(), c.size());

  const char* n = std::getenv("VORN_FUZZ_RUNS");
  const long runs = n ? std::atol(n) : 20000;
  std::mt19937 rng(12345);
  std::vector<uint8_t> buf;
  for (long r = 0; r < runs; ++r) {
    if (!corpus.empty() && (r % 2 == 0)) {
      buf = corpus[rng() % corpus.size()];
      const int edits = 1 + rng() % 8;
      for (int k = 0; k < edits; ++k) {
        switch (rng() % 3) {
          case 0:
            if (!buf.empty()) buf[rng() % buf.size()] = static_cast<uint8_t>(rng());
            break;
          case 1:
            buf.insert(buf.begin() + (buf.empty() ? 0 : rng() % buf.size()), static_cast<uint8_t>(rng()));
            break;
          default:
            if (!buf.empty()) buf.erase(buf.begin() + rng() % buf.size());
        }
      }
    } else {
      buf.resize(rng() % 512);
      for (auto& b : buf) b = static_cast<uint8_t>(rng());
    }
    LLVMFuzzerTestOneInput(buf.data(), buf.size());
  }
  std::cout << corpus.size() << " corpus inputs and " << runs << " generated inputs ran clean\n";
  return 0;
}
