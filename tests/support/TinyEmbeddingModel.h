#pragma once

#include <fasttext/args.h>
#include <fasttext/fasttext.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace velkora::testing {

// The settings of the tiny models: quick and deterministic (one thread, fixed
// seed), character n-grams of 2 to 4, every word kept.
inline fasttext::Args tinyModelArguments(const std::filesystem::path& corpus, int dimension) {
  fasttext::Args args;
  args.input = corpus.string();
  args.dim = dimension;
  args.epoch = 10;
  args.minCount = 1;
  args.minn = 2;
  args.maxn = 4;
  args.bucket = 20000;
  args.thread = 1;
  args.seed = 7;
  args.verbose = 0;
  return args;
}

// Writes a small two-topic corpus (pets; money) into `dir` and trains a tiny
// fastText word-vector model on it, saved as `dir`/<language>.bin. Takes a
// second or two; deterministic (one thread, fixed seed). Needs fastText linked.
inline std::filesystem::path trainTinyEmbeddingModel(const std::filesystem::path& dir,
                                                     const std::string& language = "en",
                                                     int dimension = 32) {
  const std::vector<std::vector<std::string>> topics = {
      {"cat", "dog", "kitten", "puppy", "pet", "fur", "paws", "bark", "meow", "vet", "leash",
       "tail", "chased", "played", "fed", "walked"},
      {"stock", "bond", "market", "bank", "interest", "loan", "money", "invest", "price", "trade",
       "dividend", "fund", "rate", "raised", "paid", "sold"}};
  const std::vector<std::string> glue = {"the", "a", "and", "with", "of", "to"};
  std::mt19937 random(7);
  const auto corpus = dir / (language + "-corpus.txt");
  {
    std::ofstream out(corpus);
    for (int line = 0; line < 4000; ++line) {
      const auto& words = topics[line % 2];
      for (int w = 0; w < 8; ++w) {
        out << (w ? " " : "")
            << (w % 3 == 0 ? glue[random() % glue.size()] : words[random() % words.size()]);
      }
      out << '\n';
    }
  }
  fasttext::Args args = tinyModelArguments(corpus, dimension);
  args.model = fasttext::model_name::sg;
  fasttext::FastText fastText;
  fastText.train(args);
  const auto model = dir / (language + ".bin");
  fastText.saveModel(model.string());
  return model;
}

}  // namespace velkora::testing
