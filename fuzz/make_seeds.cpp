// Writes the seed corpora of the fuzz targets: make_seeds <folder> makes
// <folder>/clip, <folder>/container (the same clips) and <folder>/metadata,
// one file per seed.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "fuzz/seeds.hpp"

namespace {

// Makes the folder and any missing parents, then writes each seed to a file named after it; the
// flush is checked so that a failed write throws with the file's path.
void write_all(const std::filesystem::path& folder,
               const std::vector<clipcorpus::fuzz::named_input>& seeds) {
  std::filesystem::create_directories(folder);
  for (const auto& seed : seeds) {
    std::ofstream file(folder / seed.name, std::ios::binary);
    file << seed.bytes;
    if (!file.flush()) throw std::runtime_error("cannot write " + (folder / seed.name).string());
  }
  std::printf("%zu seeds in %s\n", seeds.size(), folder.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds <folder>\n");
    return 2;
  }
  // Exit status 2 means wrong usage and 1 means a failed write, which stops before any later
  // corpus is made; the container corpus gets the same clips as the clip corpus.
  try {
    write_all(std::filesystem::path(argv[1]) / "clip", clipcorpus::fuzz::clip_seeds());
    write_all(std::filesystem::path(argv[1]) / "container", clipcorpus::fuzz::clip_seeds());
    write_all(std::filesystem::path(argv[1]) / "metadata", clipcorpus::fuzz::metadata_seeds());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_seeds: %s\n", error.what());
    return 1;
  }
  return 0;
}
