// Makes the ini fuzzer's seed inputs from the settings file's golden corpus
// (tests/data/ini): for each file, one input per change the corpus lists for
// it, or, for a file without one, its first read written with "new value".
// An input is section, key and value, each on a line, then the file's bytes
// (fuzz/ini_fuzzer.cpp).
//
//   ini_seeds CORPUS-DIR OUTPUT-DIR
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "support/ini_corpus.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ini_seeds CORPUS-DIR OUTPUT-DIR\n";
    return 2;
  }
  const std::filesystem::path out = argv[2];
  std::vector<kelmacc::testing::IniCorpusFile> files;
  try {
    files = kelmacc::testing::ReadIniCorpus(argv[1]);
  } catch (const std::exception& e) {
    std::cerr << "ini_seeds: " << e.what() << '\n';
    return 1;
  }
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  size_t made = 0;
  for (const kelmacc::testing::IniCorpusFile& file : files) {
    std::vector<kelmacc::testing::IniCorpusChange> changes = file.changes;
    if (changes.empty() && !file.reads.empty()) {
      changes.push_back(
          {file.reads.front().section, file.reads.front().key, "new value"});
    }
    for (size_t i = 0; i < changes.size(); ++i) {
      const std::string name = kelmacc::testing::IniCorpusStem(file) +
                               (i == 0 ? "" : "_" + std::to_string(i + 1));
      std::ofstream seed(out / name, std::ios::binary);
      seed << changes[i].section << '\n'
           << changes[i].key << '\n'
           << changes[i].value << '\n'
           << file.bytes;
      if (!seed) {
        std::cerr << "ini_seeds: cannot write " << (out / name) << '\n';
        return 1;
      }
      ++made;
    }
  }
  std::cout << "ini_seeds: " << made << " seeds from " << files.size()
            << " files\n";
  return 0;
}
