// A results session over a small map, with a scripted review, a hand-moved
// clock, a put-back that answers when told and a stage stand-in that cuts
// nodes out of the tree and puts them back.
//
// The map (bytes in brackets):
//   /r [1400]
//     a [400]        x.log [100], y.log [300]
//     b [600]        z.bin [600]
//     c [0]          (an empty folder)
//     d [400]        loose files [400]: f1 [150], f2 [250]
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "App/Results/VizResultsSession.hpp"
#include "App/Stage/VizUndoCenter.hpp"
#include "App/Tree/VizPathIndex.hpp"
#include "App/Tree/VizTestSupport.hpp"

namespace tw {

// A failed comparison names a clean's state and failures in words.
inline void PrintTo(const VizResultsSession::CleanState& state, std::ostream* out) {
  // The word is picked by the enum's numeric value, so this list must keep the order of the
  // enumerators; a kind added there needs a word here, or the read runs past the array.
  static const char* const kinds[] = {"idle", "confirming", "countdown", "running", "done"};
  *out << kinds[static_cast<int>(state.kind)] << "(\"" << state.label << "\", freed " << state.freed << ", trashed "
       << state.trashed << ")";
}

// GoogleTest finds PrintTo by argument-dependent lookup, which is why both overloads sit in tw
// beside the printed types and not in tw::testing.
inline void PrintTo(const VizResultsSession::CleanFailure& failure, std::ostream* out) {
  *out << failure.group << ": " << failure.path << " \u2014 " << failure.reason;
}

}  // namespace tw

namespace tw::testing {

// Time stands still until a test moves it. Timers and main-thread turns wait in separate queues:
// advance() runs no turns and drain() fires no timers, so a timer whose work yields needs an
// advance() followed by a drain().
class ManualSessionClock final : public VizResultsSessionClock {
 public:
  TimePoint now() const override { return now_; }
  // The due time is fixed at the moment of the call. Even a zero delay runs nothing here; it waits
  // for the next advance().
  void after(std::chrono::milliseconds delay, std::function<void()> work) override {
    timers_.push_back({now_ + delay, std::move(work)});
  }
  void yield(std::function<void()> work) override { turns_.push_back(std::move(work)); }

  // Moves time on, firing the timers that come due, in order.
  void advance(std::chrono::milliseconds by) {
    // The clock jumps the whole way before any timer fires. After advance(100ms) from 0, a timer
    // due at 30 reads now() as 100, and a 10 ms timer it sets falls due at 110, outside this call.
    now_ += by;
    for (;;) {
      auto due = std::find_if(timers_.begin(), timers_.end(), [this](const Timer& t) { return t.at <= now_; });
      if (due == timers_.end()) return;
      // The work is taken out and its entry erased before the call, because work() may call
      // after(), which can reallocate the vector and leave the iterator dangling. The search
      // starts afresh each round for the same reason.
      std::function<void()> work = std::move(due->work);
      timers_.erase(due);
      work();
    }
  }
  // Runs the turns waiting on the main thread, also those they add.
  int drain() {
    int ran = 0;
    // The queue is checked again after each turn, so a turn that keeps yielding another would keep
    // this loop from ending.
    while (!turns_.empty()) {
      std::function<void()> work = std::move(turns_.front());
      turns_.pop_front();
      work();
      ++ran;
    }
    return ran;
  }
  size_t pendingTimers() const { return timers_.size(); }

 private:
  struct Timer {
    TimePoint at;
    std::function<void()> work;
  };
  TimePoint now_{};
  std::vector<Timer> timers_;
  std::deque<std::function<void()>> turns_;
};

// A plan kept in memory. Visible groups follow the review model's rule
// (not approved, larger first, plan order among equals); a clean moves the
// ticked items to a pretend Trash unless a scripted outcome is given.
class ScriptedReview final : public VizResultsSessionReview {
 public:
  // Approved groups stay in this list; visibleGroups() filters them out, so a restore just has to
  // take the id out of approved.
  std::vector<CleanupGroup> groups;
  std::map<std::string, std::vector<ResolvedItem>> items;
  // Unticked paths by group id. No entry means that all of the group's items are ticked.
  std::map<std::string, std::set<std::string>> excluded;
  std::set<std::string> approved;
  bool opens = true;
  // Holds back the open's answer and each clean's answer until released.
  bool holdOpen = false;
  bool holdApprove = false;
  // An entry is copied, not used up, so approving the same group again gives the same outcome.
  std::map<std::string, Outcome> scripted;  // by group id
  // These log calls in order: opened holds plan paths, approvals group labels and restored group
  // ids.
  std::vector<std::string> opened, approvals, restored;
  std::deque<std::function<void()>> heldApprovals;
  std::function<void(bool)> heldOpen;

  // The estimate is the sum of the items' bytes. The returned reference points into the groups
  // vector, so a later add() may invalidate it.
  const CleanupGroup& add(std::string label, SafetyTier tier, std::vector<ResolvedItem> groupItems) {
    int64_t est = 0;
    for (const ResolvedItem& item : groupItems) est += item.bytes;
    groups.emplace_back(std::move(label), "", std::vector<GroupSelector>{}, est, tier, false, GroupSource::rule);
    items[groups.back().id()] = std::move(groupItems);
    return groups.back();
  }
  // The label must belong to a group already added, since the search result is dereferenced
  // directly; among equal labels the first added wins.
  const CleanupGroup& group(const std::string& label) const {
    return *std::find_if(groups.begin(), groups.end(), [&](const CleanupGroup& g) { return g.label == label; });
  }

  CleanupViewModel* model() override { return nullptr; }
  void openResults(const std::string& path) override { opened.push_back(path); }
  void whenOpened(std::function<void(bool)> done) override {
    if (holdOpen) {
      heldOpen = std::move(done);
      return;
    }
    done(opens);
  }
  std::vector<CleanupGroup> visibleGroups() const override {
    std::vector<CleanupGroup> out;
    for (const CleanupGroup& g : groups) {
      if (approved.count(g.id()) == 0) out.push_back(g);
    }
    // The stable sort keeps plan order among ties: estimates of 400, 600 and 400 come out as 600,
    // the first 400, then the second.
    std::stable_sort(out.begin(), out.end(), [](const CleanupGroup& a, const CleanupGroup& b) {
      return a.estBytes > b.estBytes;
    });
    return out;
  }
  std::vector<ResolvedItem> allItems(const std::string& id) const override {
    const auto it = items.find(id);
    return it == items.end() ? std::vector<ResolvedItem>{} : it->second;
  }
  std::vector<ResolvedItem> includedItems(const CleanupGroup& g) const override {
    std::vector<ResolvedItem> out = allItems(g.id());
    const auto ex = excluded.find(g.id());
    if (ex != excluded.end()) std::erase_if(out, [&](const ResolvedItem& i) { return ex->second.count(i.path) != 0; });
    return out;
  }
  // Settles the outcome, updates approved, and then answers or holds the answer. With holdApprove
  // set, the group may thus already be hidden while its answer waits. The items stay listed until
  // pruneCleanedItems().
  void approve(const CleanupGroup& g, std::function<void(Outcome)> done) override {
    approvals.push_back(g.label);
    Outcome outcome;
    if (const auto it = scripted.find(g.id()); it != scripted.end()) {
      outcome = it->second;
    } else {
      for (const ResolvedItem& item : includedItems(g)) {
        outcome.trashed.push_back(item.path);
        outcome.trashedURLs[item.path] = "/trash" + item.path;
      }
    }
    std::set<std::string> gone(outcome.trashed.begin(), outcome.trashed.end());
    gone.insert(outcome.elevatedRemoved.begin(), outcome.elevatedRemoved.end());
    gone.insert(outcome.recloned.begin(), outcome.recloned.end());
    const std::vector<ResolvedItem> ticked = includedItems(g);
    // all_of is true for an empty range, so without the first test a group with nothing ticked
    // would count as approved. If x.log and y.log are ticked and the outcome covers just x.log,
    // the group stays visible.
    if (!ticked.empty() &&
        std::all_of(ticked.begin(), ticked.end(), [&](const ResolvedItem& i) { return gone.count(i.path) != 0; })) {
      approved.insert(g.id());
    }
    // The closure owns the callback and the outcome because a held answer outlives this call. The
    // outcome is moved from here, so gone has to be built earlier.
    auto answer = [done = std::move(done), outcome = std::move(outcome)] { done(outcome); };
    if (holdApprove) {
      heldApprovals.push_back(std::move(answer));
    } else {
      answer();
    }
  }
  // Takes the snapshot that restorePlanState() writes back. Items and exclusions stay unset when
  // the group has no entry.
  PlanState planState(const CleanupGroup& g) const override {
    PlanState state;
    state.id = g.id();
    if (const auto it = items.find(g.id()); it != items.end()) state.items = it->second;
    if (const auto it = excluded.find(g.id()); it != excluded.end()) state.excluded = it->second;
    for (const CleanupGroup& each : groups) {
      if (each.id() == g.id()) state.estBytes = each.estBytes;
    }
    state.wasApproved = approved.count(g.id()) != 0;
    return state;
  }
  void restorePlanState(const PlanState& state) override {
    restored.push_back(state.id);
    if (state.items && items.count(state.id) != 0) items[state.id] = *state.items;
    if (state.excluded) {
      // An unset exclusion list means there was none at the snapshot, so a later one is dropped
      // rather than kept.
      excluded[state.id] = *state.excluded;
    } else {
      excluded.erase(state.id);
    }
    for (CleanupGroup& each : groups) {
      if (each.id() == state.id && state.estBytes) each.estBytes = *state.estBytes;
    }
    if (!state.wasApproved) approved.erase(state.id);
  }
  void pruneCleanedItems(const CleanupGroup& g, const std::set<std::string>& gone) override {
    if (gone.empty()) return;
    std::vector<ResolvedItem>& list = items[g.id()];
    // A group left with nothing leaves the plan.
    if (std::erase_if(list, [&](const ResolvedItem& i) { return gone.count(i.path) != 0; }) != 0 && list.empty()) {
      approved.insert(g.id());
    }
    // The estimate follows what is left: pruning x.log (100) from a group that also holds y.log
    // (300) takes it from 400 to 300.
    int64_t est = 0;
    for (const ResolvedItem& i : list) est += i.bytes;
    for (CleanupGroup& each : groups) {
      if (each.id() == g.id()) each.estBytes = est;
    }
  }
  void releaseApproval() {
    ASSERT_FALSE(heldApprovals.empty());
    std::function<void()> answer = std::move(heldApprovals.front());
    // Popped before the answer runs, since the answer may lead to another approve() that queues
    // here.
    heldApprovals.pop_front();
    answer();
  }
};

inline ResolvedItem item(std::string path, int64_t bytes) { return ResolvedItem{std::move(path), bytes, false, {}}; }

// Members initialize in declaration order, so children must stand above the parents that take
// them, and the index after the root. Sizes are written by hand and must add up: 600 + 400 + 400 +
// 0 = 1400.
struct SessionMap {
  VizNodePtr x = vizFile("/r/a/x.log", 100, 2);
  VizNodePtr y = vizFile("/r/a/y.log", 300, 2);
  VizNodePtr a = vizFolder("/r/a", 400, 1, {y, x});
  VizNodePtr z = vizFile("/r/b/z.bin", 600, 2);
  VizNodePtr b = vizFolder("/r/b", 600, 1, {z});
  VizNodePtr c = vizFolder("/r/c", 0, 1);
  VizNodePtr f1 = vizFile("/r/d/f1", 150, 3);
  VizNodePtr f2 = vizFile("/r/d/f2", 250, 3);
  VizNodePtr loose = vizLooseFiles("/r/d", 400, 2, {f2, f1});
  VizNodePtr d = vizFolder("/r/d", 400, 1, {loose});
  VizNodePtr root = vizFolder("/r", 1400, 0, {b, a, d, c});
  std::shared_ptr<VizPathIndex> index = std::make_shared<VizPathIndex>(root, nullptr, true, nullptr);
};

// The session gets the address of undo and is declared after it, so it is destroyed first. The
// hooks capture this, so the rig must stay at one address.
struct SessionRig {
  SessionMap map;
  std::shared_ptr<ManualSessionClock> clock = std::make_shared<ManualSessionClock>();
  VizUndoCenter undo;
  ScriptedReview* review = nullptr;  // owned by the session
  std::unique_ptr<VizResultsSession> session;

  // What the hooks saw.
  int tintCalls = 0;
  int cleanDidRun = 0;
  std::vector<std::vector<std::string>> committed;  // node paths per commit
  std::vector<std::vector<VizUndoRecord>> restoredRecords;
  // Put-backs waiting for their answer.
  std::vector<std::vector<TrashPutBack>> putBacks;
  std::deque<std::function<void(TrashPutBackResult)>> putBackAnswers;

  explicit SessionRig(std::function<void(ScriptedReview&, SessionMap&)> plan = nullptr) {
    auto scripted = std::make_unique<ScriptedReview>();
    review = scripted.get();
    // The plan callback runs before the session is built, so the session starts with its groups
    // and map changes in place.
    if (plan) plan(*review, map);
    VizResultsSession::Environment env;
    env.clock = clock;
    env.undo = &undo;
    env.putBack = [this](std::string, std::vector<TrashPutBack> items, std::function<void(TrashPutBackResult)> done) {
      // putBacks keeps a full log while putBackAnswers shrinks with each answer, so their
      // positions match only until the first one is given.
      putBacks.push_back(std::move(items));
      putBackAnswers.push_back(std::move(done));
    };
    session = std::make_unique<VizResultsSession>(std::move(scripted), "/r", map.root, map.index, std::move(env));
    session->onTintsChanged = [this] { ++tintCalls; };
    session->onCleanDidRun = [this] { ++cleanDidRun; };
    session->onCommitCleaned = [this](VizNodes nodes, std::function<void(std::vector<VizUndoRecord>)> done) {
      std::vector<std::string> paths;
      std::vector<VizUndoRecord> records;
      for (const VizNodePtr& node : nodes) {
        paths.push_back(node->path);
        // A node that yields no record is still listed in committed, so the paths can outnumber
        // the records.
        if (std::optional<VizUndoRecord> record = vizRemoveNode(node)) records.push_back(std::move(*record));
      }
      committed.push_back(std::move(paths));
      done(std::move(records));
    };
    session->onRestoreCleaned = [this](std::vector<VizUndoRecord> records) {
      // Last cut goes back first, so each index meets the list as that cut left it. Cutting b and
      // then a from b, a, d, c gives index 0 twice; restoring a and then b rebuilds the order,
      // while the reverse would give a, b, d, c.
      for (auto it = records.rbegin(); it != records.rend(); ++it) it->parent->insertChild(it->node, it->index);
      restoredRecords.push_back(std::move(records));
    };
  }

  // Opens the plan and runs every turn it waits for; the answer of enter().
  std::optional<bool> enter() {
    // Stays empty if the session has not answered by the time the turns run out, which tells "no
    // answer yet" from false.
    std::optional<bool> answer;
    session->enter("/plans/results.json", [&answer](bool ok) { answer = ok; });
    clock->drain();
    return answer;
  }

  // Card confirmed and the whole countdown waited out.
  void cleanNow() {
    // A failed assertion leaves just this helper; the calling test goes on.
    ASSERT_TRUE(session->beginConfirming());
    session->confirmClean();
    // Using the session's own constant keeps this in step if the countdown changes. The drain
    // follows because the fired timer may queue turns.
    clock->advance(VizResultsSession::kCountdown);
    clock->drain();
  }

  // Answers the oldest waiting put-back, then drains so that turns queued by the result have run
  // before the test looks.
  void answerPutBack(TrashPutBackResult result) {
    ASSERT_FALSE(putBackAnswers.empty());
    std::function<void(TrashPutBackResult)> answer = std::move(putBackAnswers.front());
    putBackAnswers.pop_front();
    answer(std::move(result));
    clock->drain();
  }
};

}  // namespace tw::testing
