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
  static void SetUpTestSuite() {
    folder_ = std::make_unique<halvex::testing::TempDir>();
    dir_ = folder_->path();
    velkora::testing::trainTinyEmbeddingModel(dir_, "en", 32);
    std::ofstream(dir_ / "xx.bin") << "not a model";
  }
  static void TearDownTestSuite() { folder_.reset(); }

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
  EXPECT_EQ(SentenceEmbeddingUtil::calculateSentenceDistance(pets, pets, "en"), 0.0);
  const auto related =
      SentenceEmbeddingUtil::calculateSentenceDistance(pets, "a kitten played with a puppy", "en");
  const auto unrelated = SentenceEmbeddingUtil::calculateSentenceDistance(
      pets, "the bank raised the interest rate", "en");
  ASSERT_TRUE(related && unrelated);
  EXPECT_LT(*related, *unrelated);
  EXPECT_GT(*related, 0.0);
  EXPECT_LE(*unrelated, 2.0);
}

TEST_F(SentenceEmbeddingUtilTest, MissingLanguageIsReportedAndAnswersNothing) {
  // "xx" has a file that is no model; "../en" would reach the English model
  // through a path and is no language code.
  for (const char* language : {"fr", "xx", "../en", ""}) {
    SCOPED_TRACE(language);
    std::optional<std::vector<float>> vector{std::vector<float>{}};
    std::optional<double> distance{1.0};
    const auto printed = capture([&] {
      vector = SentenceEmbeddingUtil::getSentenceEmbedding("cat", language);
      distance = SentenceEmbeddingUtil::calculateSentenceDistance("cat", "dog", language);
    });
    EXPECT_FALSE(vector);
    EXPECT_FALSE(distance);
    const std::string line = "Sentence embedding not available for " + std::string(language) + "\n";
    EXPECT_EQ(printed, line + line);
  }
}

TEST_F(SentenceEmbeddingUtilTest, TextWithoutWordsHasNoVectorAndIsFarthest) {
  std::optional<std::vector<float>> vector;
  EXPECT_EQ(capture([&] { vector = SentenceEmbeddingUtil::getSentenceEmbedding("  \n", "en"); }),
            "Could not get vector for text:   \n\n");
  EXPECT_FALSE(vector);
  EXPECT_EQ(SentenceEmbeddingUtil::calculateSentenceDistance("", "cat", "en"), 2.0);
}

TEST_F(SentenceEmbeddingUtilTest, ThreadsShareTheModel) {
  const auto expected = SentenceEmbeddingUtil::getSentenceEmbedding("money and stock", "en");
  std::vector<std::thread> threads;
  std::atomic<int> same{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (SentenceEmbeddingUtil::getSentenceEmbedding("money and stock", "en") == expected)
          ++same;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(same.load(), 200);
}

}  // namespace
}  // namespace halvex::embed
