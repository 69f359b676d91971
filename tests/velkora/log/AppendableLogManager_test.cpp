/*
 * These tests exercise an in-memory log store that keeps at most 1000 entries and 64 MiB of text
 * and drops the oldest when either bound is passed. The caller supplies an entry's id to log(),
 * and append() later uses that id to find the entry and grow its message. Subscribers are told
 * about additions, appends, trims and clears while the writer's call is still running, and may
 * call back into the store. The fixture gives each test its own store; numbered messages and
 * remembered ids show which entries survived.
 */
#include "velkora/log/AppendableLogManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace velkora {
namespace {

using halvex::Uuid;

class AppendableLogManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<AppendableLogManager> store = AppendableLogManager::make();

  // Logs `count` entries "0", "1", ... and returns their ids in order.
  std::vector<Uuid> logMany(std::size_t count) {
    // Numbering restarts at 0 on each call, so entries from two calls are told apart by id and not
    // by message.
    std::vector<Uuid> ids;
    for (std::size_t i = 0; i < count; ++i) {
      ids.push_back(Uuid::random());
      store->log(std::to_string(i), "App", LogLevel::info, ids.back());
    }
    return ids;
  }
};

class Trimming : public AppendableLogManagerTest,
                 public ::testing::WithParamInterface<std::size_t> {};

TEST_P(Trimming, KeepsTheNewestThousandInOrder) {
  const std::size_t logged = GetParam();
  const auto ids = logMany(logged);
  const auto entries = store->entries();
  const std::size_t kept = std::min<std::size_t>(logged, 1000);
  ASSERT_EQ(entries.size(), kept);
  for (std::size_t i = 0; i < kept; ++i) {
    // Index in logging order of the i-th survivor. With 2500 logged and 1000 kept, entry 0 is
    // original 1500 and entry 999 is original 2499; below the bound the offset is 0.
    const std::size_t original = logged - kept + i;
    ASSERT_EQ(entries[i].id, ids[original]) << i;
    ASSERT_EQ(entries[i].message, std::to_string(original));
  }
}

// The counts lie just below, at and just above the bound, and far beyond it.
INSTANTIATE_TEST_SUITE_P(Counts, Trimming, ::testing::Values(1, 999, 1000, 1001, 2500));

TEST_F(AppendableLogManagerTest, LogStoresEveryFieldAndStampsTheTime) {
  const auto id = Uuid::random();
  // Reading the clock before and after brackets the stamp without knowing it. The comparisons
  // allow equality, as the clock may not advance in between.
  const auto before = std::chrono::system_clock::now();
  store->log("Server started", "WebServer", LogLevel::warning, id);
  const auto after = std::chrono::system_clock::now();
  const auto entries = store->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].id, id);
  EXPECT_EQ(entries[0].source, "WebServer");
  EXPECT_EQ(entries[0].level, LogLevel::warning);
  EXPECT_EQ(entries[0].message, "Server started");
  EXPECT_GE(entries[0].timestamp, before);
  EXPECT_LE(entries[0].timestamp, after);
}

TEST_F(AppendableLogManagerTest, AppendGrowsTheMessageInPlace) {
  logMany(3);
  const auto id = Uuid::random();
  // Lands at index 3, with entries on both sides, so append() has to find it by id and cannot just
  // take the first or last.
  store->log("", "OpenAIProtocol", LogLevel::error, id);
  logMany(2);
  const auto before = store->entries();

  store->append("Hel", id);
  store->append("lo", id);

  const auto after = store->entries();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].id, before[i].id);
    EXPECT_EQ(after[i].timestamp, before[i].timestamp);
    EXPECT_EQ(after[i].source, before[i].source);
    EXPECT_EQ(after[i].level, before[i].level);
    EXPECT_EQ(after[i].message, i == 3 ? "Hello" : before[i].message);
  }
}

TEST_F(AppendableLogManagerTest, AppendToAnUnknownIdChangesNothing) {
  logMany(5);
  const auto before = store->entries();
  std::atomic<int> changes = 0;
  auto subscription = store->subscribe([&](const LogChange&) { ++changes; });

  store->append("x", Uuid::random());

  const auto after = store->entries();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].message, before[i].message);
  EXPECT_EQ(changes, 0);
}

TEST_F(AppendableLogManagerTest, DuplicateIdsAppendToTheOldestHeldEntry) {
  const auto shared = Uuid::random();
  store->log("first", "App", LogLevel::info, shared);
  store->log("second", "App", LogLevel::info, shared);
  store->append("+", shared);
  auto entries = store->entries();
  EXPECT_EQ(entries[0].message, "first+");
  EXPECT_EQ(entries[1].message, "second");

  // Once the older one is trimmed away, the younger one is the oldest.
  logMany(999);
  // Two entries plus 999 make 1001, one over the bound, so exactly the "first+" entry has gone.
  store->append("!", shared);
  entries = store->entries();
  ASSERT_EQ(entries.size(), 1000u);
  EXPECT_EQ(entries[0].message, "second!");
}

TEST_F(AppendableLogManagerTest, AppendToATrimmedEntryDoesNothing) {
  const auto first = logMany(1).front();
  // One entry plus 1000 is one over the bound, which drops `first` and nothing else.
  logMany(1000);
  store->append("late", first);
  for (const auto& entry : store->entries())
    EXPECT_EQ(entry.message.find("late"), std::string::npos);
}

// Fifty 9 MB answers must not hold 450 MB: beyond 64 MiB of text the oldest
// entries go, whether the text came with log() or with append().
TEST_F(AppendableLogManagerTest, TextBeyond64MiBDropsTheOldestEntries) {
  constexpr std::size_t MiB = 1024 * 1024;
  const std::string big(9 * MiB, 'x');
  std::vector<Uuid> ids;
  for (int i = 0; i < 50; ++i) {
    ids.push_back(Uuid::random());
    // Odd entries arrive whole and even ones empty, to be filled by the append, so both ways of
    // adding text have to enforce the bound. The check after every step shows it holds throughout
    // and not just at the end.
    store->log(i % 2 ? big : "", "OpenAIProtocol", LogLevel::info, ids.back());
    if (i % 2 == 0) store->append(big, ids.back());  // a streamed answer grows
    ASSERT_LE(store->textBytes(), AppendableLogManager::maxTextBytes);
  }
  const auto entries = store->entries();
  ASSERT_EQ(entries.size(), 7u);  // 7 × 9 MiB fit, 8 do not
  // Of 50 entries the last 7 remain, so the oldest survivor is number 50 - 7 = 43. They take 63
  // MiB, and an eighth would make 72.
  EXPECT_EQ(entries.front().id, ids[43]);
  EXPECT_EQ(entries.back().id, ids[49]);
  EXPECT_EQ(store->textBytes(), 7 * big.size());

  store->append("more", ids[40]);  // gone: nothing happens
  EXPECT_EQ(store->textBytes(), 7 * big.size());
  store->clear();
  EXPECT_EQ(store->textBytes(), 0u);
  store->log("small", "App", LogLevel::info, Uuid::random());
  // The five letters of the message; the source "App" is not counted.
  EXPECT_EQ(store->textBytes(), 5u);
}

TEST_F(AppendableLogManagerTest, ClearRemovesEverythingForGood) {
  // Clearing a store that holds nothing is allowed.
  store->clear();
  EXPECT_TRUE(store->entries().empty());

  const auto ids = logMany(10);
  store->clear();
  EXPECT_TRUE(store->entries().empty());
  // The id was valid before the clear; appending to it must not bring the entry back.
  store->append("x", ids[3]);
  EXPECT_TRUE(store->entries().empty());

  // The store is usable again after a clear.
  const auto again = logMany(2);
  store->append("!", again[1]);
  const auto entries = store->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].message, "1!");
}

TEST_F(AppendableLogManagerTest, NotifiesEachChangeInOrder) {
  std::vector<LogChange> seen;
  auto subscription = store->subscribe([&](const LogChange& c) { seen.push_back(c); });
  const auto ids = logMany(1000);
  // Filling the store sent notifications of its own; they are dropped so that only the four below
  // are counted.
  seen.clear();

  const auto newest = Uuid::random();
  store->log("new", "App", LogLevel::info, newest);  // full store: added, then trimmed
  store->append("+", newest);
  store->append("+", Uuid::random());  // unknown: no notification
  store->clear();

  using K = LogChange::Kind;
  // Five changes are looked for but four arrive, in this order: the log call on the full store
  // sends added and then trimmed, followed by appended and cleared, while the unknown id stays
  // silent.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].kind, K::added);
  EXPECT_EQ(seen[0].id, newest);
  EXPECT_EQ(seen[1].kind, K::trimmed);
  EXPECT_EQ(seen[2].kind, K::appended);
  EXPECT_EQ(seen[2].id, newest);
  EXPECT_EQ(seen[3].kind, K::cleared);
}

TEST_F(AppendableLogManagerTest, EndedSubscriptionIsNotCalledAndMayOutliveTheStore) {
  int calls = 0;
  auto subscription = store->subscribe([&](const LogChange&) { ++calls; });
  // Moving the handle must carry the registration along: the count below goes up by one, neither
  // lost nor doubled.
  auto moved = std::move(subscription);
  logMany(1);
  EXPECT_EQ(calls, 1);
  moved.reset();
  logMany(1);
  EXPECT_EQ(calls, 1);

  auto outliving = store->subscribe([&](const LogChange&) { ++calls; });
  store.reset();
  outliving.reset();  // the store is gone; this must be harmless
}

// Writers on several threads while a subscriber reads and writes the store
// from inside its notification: nothing may deadlock, and no change may be lost.
TEST_F(AppendableLogManagerTest, ConcurrentWritersWithAReentrantSubscriber) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 100;  // 800 entries: below the bound, so all stay
  // Atomic because the callback runs on the writers' threads, several at a time.
  std::atomic<int> added = 0, appended = 0, snapshots = 0;
  auto subscription = store->subscribe([&](const LogChange& change) {
    if (change.kind == LogChange::Kind::added) {
      ++added;
      // The new entry is already in the store when its notification comes, so every one of these
      // snapshots counts.
      snapshots += store->entries().empty() ? 0 : 1;
      // This append sends a nested notification from inside the current one. It ends there,
      // because the appended branch does not write again.
      store->append(" seen", change.id);
    } else if (change.kind == LogChange::Kind::appended) {
      ++appended;
    }
  });

  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value, as the loop changes it while earlier threads are still running.
    writers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const auto id = Uuid::random();
        std::string message = "t";  // built by appending: g++ 12 misreports "lit" + string&&
        message += std::to_string(t);
        message += '-';
        message += std::to_string(i);
        store->log(message, "App", LogLevel::info, id);
        store->append("!", id);
      }
    });
  }
  for (auto& w : writers) w.join();

  EXPECT_EQ(added, kThreads * kPerThread);
  // Two appends for each of the 800 entries, one by the subscriber and one by the writer: 1600.
  EXPECT_EQ(appended, 2 * kThreads * kPerThread);
  EXPECT_EQ(snapshots, kThreads * kPerThread);
  const auto entries = store->entries();
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kThreads * kPerThread));
  // The number expected next from each writer.
  std::vector<int> perThread(kThreads, 0);
  for (const auto& entry : entries) {
    // Each writer's subscriber call runs before the writer's own append.
    ASSERT_THAT(entry.message, ::testing::MatchesRegex("t[0-7]-[0-9]+ seen!"));
    // One digit suffices for eight threads and fixes the start of the number at index 3. In "t4-17
    // seen!" the space is at 5, so substr(3, 2) gives "17".
    const int t = entry.message[1] - '0';
    // A writer's entries keep their relative order.
    EXPECT_EQ(entry.message.substr(3, entry.message.find(' ') - 3), std::to_string(perThread[t]));
    ++perThread[t];
  }
}

TEST_F(AppendableLogManagerTest, ConcurrentWritersPastTheBoundKeepExactlyTheBound) {
  constexpr int kThreads = 6;
  constexpr int kPerThread = 400;
  std::atomic<int> trimmed = 0, cleared = 0;
  auto subscription = store->subscribe([&](const LogChange& change) {
    if (change.kind == LogChange::Kind::trimmed) ++trimmed;
    if (change.kind == LogChange::Kind::cleared) ++cleared;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        const auto id = Uuid::random();
        store->log("m", "App", LogLevel::info, id);
        store->append("+", id);
        (void)store->entries();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(store->entries().size(), 1000u);
  // 6 × 400 = 2400 entries less the 1000 kept leaves 1400 trims, one notification for each entry
  // dropped.
  EXPECT_EQ(trimmed, kThreads * kPerThread - 1000);
  EXPECT_EQ(cleared, 0);
}

TEST(AppendableLogManagerShared, IsOneInstanceForEveryThread) {
  std::vector<std::thread> threads;
  // Sized in advance so that each thread writes just its own slot, which needs no lock.
  std::vector<AppendableLogManager*> seen(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { seen[i] = AppendableLogManager::shared().get(); });
  }
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, AppendableLogManager::shared().get());
  // make() builds a separate store, which is what keeps the other tests apart from the shared one.
  EXPECT_NE(AppendableLogManager::make().get(), AppendableLogManager::shared().get());
}

}  // namespace
}  // namespace velkora
