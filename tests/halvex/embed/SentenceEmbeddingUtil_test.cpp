/*
 * Tests sentence vectors and distances with small fastText models trained during the run. The
 * suite trains one model into a temporary folder, and the fixture points HALVEX_EMBEDDINGS_DIR at
 * that folder; a language code then selects the file of that name ending in .bin. Some tests write
 * further model files, whole or damaged, into the same folder and ask for them by name, so the
 * names must stay distinct. Refusals are checked through both the empty result and the line
 * printed to stdout.
 */
#include "halvex/embed/SentenceEmbeddingUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/TinyEmbeddingModel.h"

namespace halvex::embed {
namespace {

using velkora::testing::ScopedEnvironment;

class SentenceEmbeddingUtilTest : public ::testing::Test {
 protected:
  // Runs once, before the first fixture is built, so that dir_ is set when env_ reads it and the
  // tests share one trained model.
  static void SetUpTestSuite() {
    folder_ = std::make_unique<halvex::testing::TempDir>();
    dir_ = folder_->path();
    velkora::testing::trainTinyEmbeddingModel(dir_, "en", 32);
    // A file that exists under a language code but cannot be loaded. The temporary stream closes
    // at the end of the statement, so the content is on file for the tests.
    std::ofstream(dir_ / "xx.bin") << "not a model";
  }
  static void TearDownTestSuite() { folder_.reset(); }

  // Gives back what the action printed. Captures cannot be nested, as GoogleTest allows only one
  // for stdout at a time.
  static std::string capture(auto&& action) {
    ::testing::internal::CaptureStdout();
    action();
    return ::testing::internal::GetCapturedStdout();
  }

  static inline std::unique_ptr<halvex::testing::TempDir> folder_;
  static inline std::filesystem::path dir_;
  ScopedEnvironment env_{{"HALVEX_EMBEDDINGS_DIR", dir_.c_str()}};
};

TEST_F(SentenceEmbeddingUtilTest, VectorHasTheModelsDimension) {
  const auto vector = SentenceEmbeddingUtil::getSentenceEmbedding("the cat chased the dog", "en");
  ASSERT_TRUE(vector);
  EXPECT_EQ(vector->size(), 32u);
}

TEST_F(SentenceEmbeddingUtilTest, SameSentenceIsAtDistanceZeroAndRelatedIsNearerThanUnrelated) {
  const char* pets = "the cat chased the dog";
  // Exactly zero, with no tolerance for rounding, is required for identical text.
  EXPECT_EQ(SentenceEmbeddingUtil::calculateSentenceDistance(pets, pets, "en"), 0.0);
  const auto related =
      SentenceEmbeddingUtil::calculateSentenceDistance(pets, "a kitten played with a puppy", "en");
  const auto unrelated = SentenceEmbeddingUtil::calculateSentenceDistance(
      pets, "the bank raised the interest rate", "en");
  ASSERT_TRUE(related && unrelated);
  EXPECT_LT(*related, *unrelated);
  EXPECT_GT(*related, 0.0);
  // 2.0 is the far end of the scale and also the answer when one text has no words.
  EXPECT_LE(*unrelated, 2.0);
}

TEST_F(SentenceEmbeddingUtilTest, MissingLanguageIsReportedAndAnswersNothing) {
  // "xx" has a file that is no model; "../en" would reach the English model
  // through a path and is no language code.
  for (const char* language : {"fr", "xx", "../en", ""}) {
    SCOPED_TRACE(language);
    // Both results start with a value, so a call that failed to clear them would be noticed.
    std::optional<std::vector<float>> vector{std::vector<float>{}};
    std::optional<double> distance{1.0};
    const auto printed = capture([&] {
      vector = SentenceEmbeddingUtil::getSentenceEmbedding("cat", language);
      distance = SentenceEmbeddingUtil::calculateSentenceDistance("cat", "dog", language);
    });
    EXPECT_FALSE(vector);
    EXPECT_FALSE(distance);
    const std::string line = "Sentence embedding not available for " + std::string(language) + "\n";
    // One line for each of the two calls: the distance reports a missing language once, though it
    // is given two sentences.
    EXPECT_EQ(printed, line + line);
  }
}

TEST_F(SentenceEmbeddingUtilTest, ModelFileCutShortOrDamagedIsNoModelUntilItIsWhole) {
  std::ifstream in(dir_ / "en.bin", std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Adds `change` to one byte at each offset of a fresh copy, leaving `whole` intact. With offsets
  // 64 and 68 both counts grow together, so they still agree with each other and the fault has to
  // be found in other ways.
  const auto patched = [&](std::initializer_list<std::size_t> offsets, int change) {
    std::string bytes = whole;
    for (auto offset : offsets) bytes.at(offset) = static_cast<char>(bytes.at(offset) + change);
    return bytes;
  };
  // Offsets: magic 0, version 4, dimension 8, dictionary entries 64 and words 68.
  const std::pair<const char*, std::string> damaged[] = {
      {"empty", ""},
      {"magic and version only", whole.substr(0, 8)},
      {"20 bytes", whole.substr(0, 20)},
      {"150 bytes", whole.substr(0, 150)},
      {"1 KiB", whole.substr(0, 1024)},
      {"half", whole.substr(0, whole.size() / 2)},
      {"all but the last byte", whole.substr(0, whole.size() - 1)},
      {"a byte too many", whole + '\0'},
      {"another magic", patched({0}, 1)},
      {"a later version", patched({4}, 1)},
      {"another dimension", patched({8}, 1)},
      {"a word more", patched({68}, 1)},
      {"an entry and a word more", patched({64, 68}, 1)},
  };
  // Every case reuses this name, so the whole file written at the end succeeds only if none of the
  // earlier refusals was kept.
  const auto file = dir_ / "cut.bin";
  for (const auto& [what, bytes] : damaged) {
    SCOPED_TRACE(what);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    std::optional<std::vector<float>> vector{std::vector<float>{}};
    EXPECT_EQ(capture([&] { vector = SentenceEmbeddingUtil::getSentenceEmbedding("cat", "cut"); }),
              "Sentence embedding not available for cut\n");
    EXPECT_FALSE(vector);
  }
  // A failure is not remembered: the file, once whole, is the model.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << whole;
  EXPECT_EQ(SentenceEmbeddingUtil::getSentenceEmbedding("the cat chased the dog", "cut"),
            SentenceEmbeddingUtil::getSentenceEmbedding("the cat chased the dog", "en"));
}

TEST_F(SentenceEmbeddingUtilTest, OtherModelFormsLoadUnlessFastTextWouldFaultOnThem) {
  // The word-vector corpus with its topic as a label (its lines alternate).
  std::ifstream corpus(dir_ / "en-corpus.txt");
  const auto labelled = dir_ / "labelled.txt";
  std::ofstream out(labelled);
  std::string line;
  for (int i = 0; std::getline(corpus, line); ++i) {
    // Even lines are about pets and odd ones about money, counted from zero.
    out << (i % 2 ? "__label__money " : "__label__pets ") << line << '\n';
  }
  out.close();
  fasttext::Args args = velkora::testing::tinyModelArguments(labelled, 16);
  args.model = fasttext::model_name::sup;
  args.loss = fasttext::loss_name::softmax;
  args.epoch = 5;
  args.bucket = 5000;
  // Reused for the models below. Training and quantizing change it in place, so each model has to
  // be saved before the next step.
  fasttext::FastText fastText;
  fastText.train(args);
  fastText.saveModel((dir_ / "sup.bin").string());
  args.qnorm = true;
  args.cutoff = 300;  // keeps only some n-grams: a pruned dictionary
  args.dsub = 3;      // 16 numbers in five parts of 3 and one of 1
  fastText.quantize(args);
  fastText.saveModel((dir_ / "ftz.bin").string());

  for (const char* language : {"sup", "ftz"}) {
    SCOPED_TRACE(language);
    const auto vector =
        SentenceEmbeddingUtil::getSentenceEmbedding("the cat chased the dog", language);
    ASSERT_TRUE(vector);
    EXPECT_EQ(vector->size(), 16u);
  }

  // A hierarchical-softmax model loads; one word count too large for its tree
  // (a byte gone wrong) would have fastText build it for ever.
  args = velkora::testing::tinyModelArguments(dir_ / "en-corpus.txt", 8);
  args.model = fasttext::model_name::sg;
  args.loss = fasttext::loss_name::hs;
  args.epoch = 1;
  fastText.train(args);
  fastText.saveModel((dir_ / "tree.bin").string());
  // Shows that the undamaged file loads, so the refusal further down comes from the altered byte.
  EXPECT_TRUE(SentenceEmbeddingUtil::getSentenceEmbedding("the cat", "tree"));
  std::ifstream in(dir_ / "tree.bin", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The length 5 takes in the zero that ends the word in the file. Its 64-bit count follows, so 5
  // + 6 reaches the seventh byte of the count; in little-endian order 0x10 there adds 16 x 2^48 =
  // 2^52.
  bytes.at(bytes.find(std::string("</s>", 5)) + 5 + 6) = 0x10;  // the first count's high bytes
  std::ofstream(dir_ / "hugecount.bin", std::ios::binary) << bytes;
  EXPECT_EQ(capture([] { SentenceEmbeddingUtil::getSentenceEmbedding("the cat", "hugecount"); }),
            "Sentence embedding not available for hugecount\n");

  // Word vectors without n-grams have a row per word only, yet fastText looks
  // a label in the text up as a word: such a file would be read past its end.
  args = velkora::testing::tinyModelArguments(labelled, 8);
  args.model = fasttext::model_name::sg;
  args.epoch = 1;
  args.maxn = 0;
  args.bucket = 0;
  fastText.train(args);
  fastText.saveModel((dir_ / "nolabels.bin").string());
  // The line expected is the one for a missing language, not the one for text without a vector:
  // the model is turned down as a whole.
  EXPECT_EQ(
      capture([] { SentenceEmbeddingUtil::getSentenceEmbedding("__label__pets", "nolabels"); }),
      "Sentence embedding not available for nolabels\n");
}

TEST_F(SentenceEmbeddingUtilTest, TextWithoutWordsHasNoVectorAndIsFarthest) {
  std::optional<std::vector<float>> vector;
  // The message repeats the text as given and adds a newline, so the newline in the text is
  // followed by a second one.
  EXPECT_EQ(capture([&] { vector = SentenceEmbeddingUtil::getSentenceEmbedding("  \n", "en"); }),
            "Could not get vector for text:   \n\n");
  EXPECT_FALSE(vector);
  // The model exists here, so the distance has a value, unlike for a missing language, where it is
  // empty.
  EXPECT_EQ(SentenceEmbeddingUtil::calculateSentenceDistance("", "cat", "en"), 2.0);
}

TEST_F(SentenceEmbeddingUtilTest, ThreadsShareTheModel) {
  // Computed before the threads start, as the value each of their answers is compared with.
  const auto expected = SentenceEmbeddingUtil::getSentenceEmbedding("money and stock", "en");
  std::vector<std::thread> threads;
  // Atomic because the four threads count matches at the same time. Each makes 50 calls, so 4 x 50
  // = 200 means that none differed.
  std::atomic<int> same{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (SentenceEmbeddingUtil::getSentenceEmbedding("money and stock", "en") == expected)
          ++same;
      }
    });
  }
  // The count is final only after the joins, and destroying a thread that was not joined would end
  // the program.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(same.load(), 200);
}

}  // namespace
}  // namespace halvex::embed
