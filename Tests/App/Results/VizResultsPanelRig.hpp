// The results views' rig: a real results session over a plan written with
// the core's writer into a scratch home (ResultsRig), opened through its
// CleanupViewModel, on a small map of the plan's files, with a hand-moved
// session clock, its own undo center, a scripted Trash step (whose put-back
// restores everything) with a scripted administrator removal for what it
// may not move, and a fixed wall clock for the rows.
//
// Files under "map/" are on the map (each its own node under the map's
// root, the folder "<root>/map"); files elsewhere lie outside the map, so
// their bytes count as unmapped.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "App/Platform/AdminRemoval.hpp"
#include "App/Platform/PrivilegeBroker.hpp"
#include "App/Platform/ReduceMotion.hpp"
#include "App/KeptFrames.hpp"
#include "App/QtTestApp.hpp"
#include "App/Results/ResultsRig.hpp"
#include "App/Results/VizResultItemRow.hpp"
#include "App/Results/VizResultsSession.hpp"
#include "App/Results/VizResultsSessionRig.hpp"
#include "App/Stage/VizUndoCenter.hpp"
#include "App/Tree/VizPathIndex.hpp"
#include "App/Tree/VizTestSupport.hpp"

namespace tw::testing {

// 2023-11-14 22:13:20 UTC, the plans' analysis time, plus a day.
constexpr double kRowsNow = 1'700'000'000.0 + 86'400.0;

class ViewsRig {
 public:
  // Paths the Trash step refuses, with the reason.
  std::map<std::string, std::string> trashRefuses;
  // Paths it may not move for their permissions (root-owned), and how the
  // administrator removal they are offered to goes: the answer to the
  // scope dialog, then what the removal answers for the paths it is given
  // (by default: they are removed).
  std::set<std::string> trashDenies;
  PrivilegeScope adminAnswer = PrivilegeScope::once;
  std::function<AdminRemovalResult(const std::vector<std::string>&)> adminRemoval;
  // Whether the map knows the identity its walk measured of its root (a
  // map stored before the identity was kept does not). Read by open().
  bool mapKnowsItsRoot = true;
  std::vector<std::vector<std::string>> trashed;
  // What the rows' desktop actions were asked for.
  std::vector<std::string> opened, shownInFiles, infoShown;

  ViewsRig() { ensureQtApp(); }

  ResultsRig& files() { return files_; }

  // Writes the plan and opens it in a new session; false when it did not
  // come up.
  bool open(std::vector<CleanupResults::Group> groups, std::vector<CleanupResults::RejectedGroup> rejected = {}) {
    mapPlan(groups);
    makeSession(files_.root(), root_, index_);
    const std::string path = files_.save(std::move(groups), "plan.json", std::move(rejected));
    std::optional<bool> entered;
    session_->enter(path, [&entered](bool ok) { entered = ok; });
    drainUntil(files_.main(), [&] {
      clock->drain();
      return entered.has_value();
    });
    return entered.value_or(false);
  }

  // The map of `groups`: their files under "map/", each its own node under
  // the folder "<root>/map" (mapRoot()).
  void mapPlan(const std::vector<CleanupResults::Group>& groups) {
    std::set<std::string> onMap;
    int64_t total = 0;
    VizNodes nodes;
    const std::string mapRoot = files_.at("map");
    for (const CleanupResults::Group& group : groups) {
      for (const auto& item : group.items) {
        if (item.path.rfind(mapRoot + "/", 0) != 0 || !onMap.insert(item.path).second) continue;
        nodes.push_back(vizFile(item.path, item.bytes, 1));
        total += item.bytes;
      }
    }
    makeDirs(mapRoot);
    root_ = vizFolder(mapRoot, total, 0, std::move(nodes));
    index_ = std::make_shared<VizPathIndex>(root_, nullptr, true, nullptr);
  }

  // A session of plans for `scanRoot` on the map `root`, cleaning through
  // the rig's scripted steps on its clock, not yet entered; session() from
  // now on.
  std::shared_ptr<VizResultsSession> makeSession(const std::string& scanRoot, VizNodePtr root,
                                                 std::shared_ptr<VizPathIndex> index) {
    CleanupViewModel::Environment review = files_.environment();
    if (!mapKnowsItsRoot) review.scanRootIdentity.reset();
    review.trash = [this](const std::string&, const std::vector<std::string>& paths) {
      trashed.push_back(paths);
      TrashBatchResult result;
      for (const std::string& path : paths) {
        if (const auto refused = trashRefuses.find(path); refused != trashRefuses.end()) {
          result.failed.push_back({path, refused->second});
        } else if (trashDenies.count(path) != 0) {
          result.permissionDenied.push_back(path);
        } else {
          std::filesystem::remove_all(path);
          result.trashed.push_back(path);
          result.trashedURLs[path] = "/trash" + path;
        }
      }
      return result;
    };
    review.authorize = [this](const std::string&, std::function<void(Authorization)> answer) {
      answer(adminAnswer == PrivilegeScope::cancel ? nullptr
                                                   : std::make_shared<const ElevatedAuthorization>(adminAnswer));
    };
    review.removeAsAdmin = [this](const std::vector<std::string>& paths, const std::string&,
                                  const ScanRootIdentity&, const Authorization&) {
      if (adminRemoval) return adminRemoval(paths);
      AdminRemovalResult result;
      result.status = AdminRemovalStatus::completed;
      for (const std::string& path : paths) std::filesystem::remove_all(path);
      result.removed = paths;
      return result;
    };
    VizResultsSession::Environment env;
    env.clock = clock;
    env.undo = &undo_;
    // Every item comes back from the pretend Trash.
    env.putBack = [](std::string, std::vector<TrashPutBack> items, std::function<void(TrashPutBackResult)> done) {
      TrashPutBackResult result;
      for (const TrashPutBack& item : items) result.restored.push_back(item.original);
      done(std::move(result));
    };
    session_ = std::make_shared<VizResultsSession>(nullptr, std::move(review), scanRoot, std::move(root),
                                                   std::move(index), std::move(env));
    return session_;
  }

  // The administrator removal removes what it is given but could not
  // write the deletion log, for `why`.
  void removeUnlogged(std::string why) {
    adminRemoval = [why = std::move(why)](const std::vector<std::string>& paths) {
      AdminRemovalResult result;
      result.status = AdminRemovalStatus::completed;
      for (const std::string& path : paths) std::filesystem::remove(path);
      result.removed = paths;
      result.logUnwritten = why;
      return result;
    };
  }

  VizResultsSession& session() { return *session_; }
  VizUndoCenter& undo() { return undo_; }
  CleanupViewModel& vm() { return *session_->vm(); }
  const VizNodePtr& mapRoot() const { return root_; }
  const std::shared_ptr<VizPathIndex>& mapIndex() const { return index_; }

  CleanupGroup group(const std::string& label) { return ResultsRig::named(vm(), label); }
  std::string path(const std::string& relative) const { return files_.at(relative); }

  // Runs what waits on the main thread and the session's turns.
  void settle() {
    for (int round = 0; round < 100; ++round) {
      const int ran = files_.main().drain() + clock->drain();
      if (ran == 0) return;
    }
  }

  // Card confirmed, countdown waited out, run over.
  void cleanNow() {
    ASSERT_TRUE(session().beginConfirming());
    session().confirmClean();
    clock->advance(VizResultsSession::kCountdown);
    settle();
  }

  VizResultRowEnvironment rowEnvironment() {
    VizResultRowEnvironment env;
    env.now = [] { return kRowsNow; };
    env.open = [this](const std::string& p) { opened.push_back(p); };
    env.showInFileManager = [this](const std::string& p) { shownInFiles.push_back(p); };
    env.getInfo = [this](const std::string& p, std::optional<int64_t>) { infoShown.push_back(p); };
    return env;
  }

  std::shared_ptr<ManualSessionClock> clock = std::make_shared<ManualSessionClock>();

 private:
  ResultsRig files_;
  VizUndoCenter undo_;
  VizNodePtr root_;
  std::shared_ptr<VizPathIndex> index_;
  std::shared_ptr<VizResultsSession> session_;
};

// Motion reduced while it lives, so that renders show settled views.
class ReducedMotion final {
 public:
  ReducedMotion() {
    ReduceMotion::Desktop desktop;
    desktop.currentDesktop = "GNOME";
    desktop.gnomeAnimations = [] { return std::optional<std::string>("false"); };
    desktop.kdeGlobals = [] { return std::optional<std::string>(); };
    ReduceMotion::setDesktop(desktop);
    ReduceMotion::refresh();
  }
  ~ReducedMotion() { ReduceMotion::setDesktop(std::nullopt); }
  ReducedMotion(const ReducedMotion&) = delete;
  ReducedMotion& operator=(const ReducedMotion&) = delete;
};

// A dark translucent backdrop like the ledger column's.
class Backdrop final : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(22, 22, 28));
    painter.fillRect(rect(), QColor(60, 56, 90, 40));
  }
};

// Keeps `image` as NAME.png among the frames kept to be looked at.
inline void saveForLooking(const QImage& image, const std::string& name) {
  testing::keepTestFrame(image, (name + ".png").c_str());
}

// `widget` laid on a backdrop at `size`, grabbed, and kept as NAME.png.

inline QImage renderOnBackdrop(QWidget& widget, QSize size, const std::string& name) {
  Backdrop backdrop;
  QWidget* oldParent = widget.parentWidget();
  widget.setParent(&backdrop);
  backdrop.resize(size + QSize(24, 24));
  widget.setGeometry(12, 12, size.width(), size.height());
  widget.show();
  backdrop.show();
  QApplication::processEvents();
  const QImage image = backdrop.grab().toImage();
  saveForLooking(image, name);
  widget.hide();
  widget.setParent(oldParent);
  return image;
}

}  // namespace tw::testing
