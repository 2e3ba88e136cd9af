#include "App/Map/Ledger/VizLedgerView.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QPointer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "App/Flow/FlowRig.hpp"
#include "App/Map/Chrome/VizBreadcrumbTrail.hpp"
#include "App/Map/Ledger/VizLedgerOutline.hpp"
#include "App/Map/Ledger/VizLedgerOutlineRow.hpp"
#include "App/Map/Ledger/VizLedgerSelectionStrip.hpp"
#include "App/Map/Ledger/VizLedgerTestFixture.hpp"
#include "App/QtTestApp.hpp"
#include "App/Stage/VizStageBridge.hpp"
#include "App/Widgets/PixelProbe.hpp"
#include "TarnwickCore/Present/RankedRows.hpp"

namespace tw {
namespace {

using testing::LedgerTree;

std::vector<std::string> nodeNames(const VizNodes& nodes) {
  std::vector<std::string> out;
  for (const VizNodePtr& node : nodes) out.push_back(node->name);
  return out;
}

// ---- Rules ------------------------------------------------------------------------------------------

TEST(VizLedgerViewRulesTest, ListedByFocusAndBase) {
  LedgerTree t = testing::ledgerTree();
  const VizNodes kids = t.movies->children();
  struct Case {
    const char* what;
    VizNodePtr node, base;
    VizNodes children;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"folder", t.movies, t.root, kids, {"a.mkv", "b.mkv"}},
      {"file under the pointer", t.c, t.root, {}, {"c.bin"}},
      {"empty folder", t.empty, t.root, {}, {"Empty"}},
      {"childless base", t.empty, t.empty, {}, {}},
      {"inert", t.hidden, t.root, {}, {}},
      {"synthetic", t.unlisted, t.root, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(nodeNames(VizLedgerView::listed(c.node, c.base, c.children)), c.expected);
  }
}

TEST(VizLedgerViewRulesTest, EmptyNotesAndUnreadableText) {
  LedgerTree t = testing::ledgerTree();
  const VizNodePtr lazy = testing::ledgerSynthetic(VizSyntheticKind::looseFiles, "/ledgerscan/Docs", 900, 2);
  lazy->installLazyChildren(12, [](VizNode::LoadCompletion) {}, {});
  struct Case {
    const char* what;
    VizNodePtr node;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"system data", t.hidden,
       "space the file system counts as used that no file walk can open \u2014 its metadata and journal, "
           "snapshots and reserved blocks."},
      {"lazy collection", lazy, "click to open 12 files in a focused circle."},
      {"folder", t.movies, "click to open this folder and show its contents at full size."},
      {"unlisted", t.unlisted,
       "space this folder accounts for that the file walk could not itemise \u2014 a file that moved or vanished "
       "while the scan was reading."},
      {"file", t.c, "a single file \u2014 nothing inside to list."},
      {"empty folder", t.empty, "nothing inside."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(VizLedgerView::emptyNote(*c.node), c.expected);
  }
  EXPECT_EQ(VizLedgerView::unreadableText(1), "1 folder couldn't be read \u2014 not counted here");
  EXPECT_EQ(VizLedgerView::unreadableText(2), "2 folders couldn't be read \u2014 not counted here");
}

// ---- Column -----------------------------------------------------------------------------------------

struct ColumnRig {
  explicit ColumnRig(bool withHidden = true, VizFlowModel* model = nullptr) : tree(testing::ledgerTree(withHidden)) {
    testing::ensureQtApp();
    column = std::make_unique<VizLedgerView>(bridge, tree.root, model, VizSceneID::sandburst, 380);
    column->resize(380, 620);
    column->show();
    QCoreApplication::processEvents();
  }

  LedgerTree tree;
  VizStageBridge bridge;
  std::unique_ptr<VizLedgerView> column;
};

TEST(VizLedgerViewTest, ListsTheHoverNodeElseTheDrillRootElseTheRoot) {
  ColumnRig rig;
  const auto outlineNames = [&rig] {
    std::vector<std::string> out;
    for (const VizLedgerRow& row : rig.column->outline()->rows()) out.push_back(row.node->name);
    return out;
  };
  EXPECT_EQ(outlineNames(), (std::vector<std::string>{"Movies", "loose files", "Docs", "c.bin", "system data",
                                                      "unlisted space", "Empty"}));
  rig.bridge.setDrillRoot(rig.tree.movies);
  EXPECT_EQ(outlineNames(), (std::vector<std::string>{"b.mkv", "a.mkv"}));

  rig.bridge.setHoverNode(rig.tree.c);  // a file under the pointer: that file alone
  EXPECT_EQ(outlineNames(), (std::vector<std::string>{"c.bin"}));
  EXPECT_TRUE(rig.column->emptyNoteLabel()->isHidden());

  rig.bridge.setHoverNode(rig.tree.hidden);
  EXPECT_TRUE(outlineNames().empty());
  EXPECT_FALSE(rig.column->emptyNoteLabel()->isHidden());
  EXPECT_EQ(rig.column->emptyNoteLabel()->text().toStdString(), VizLedgerView::emptyNote(*rig.tree.hidden));

  rig.bridge.setHoverNode(nullptr);  // the pointer left the map
  EXPECT_EQ(outlineNames(), (std::vector<std::string>{"b.mkv", "a.mkv"}));
  EXPECT_TRUE(rig.column->emptyNoteLabel()->isHidden());

  // A deletion elsewhere bumps the tree; the listing re-sorts.
  rig.tree.a->bytes = 400;
  rig.bridge.setTreeVersion(rig.bridge.treeVersion() + 1);
  EXPECT_EQ(outlineNames(), (std::vector<std::string>{"a.mkv", "b.mkv"}));
}

TEST(VizLedgerViewTest, ExpansionSurvivesHoverChanges) {
  ColumnRig rig;
  rig.column->outline()->toggleExpand(rig.tree.movies);
  rig.bridge.setHoverNode(rig.tree.c);
  rig.bridge.setHoverNode(nullptr);
  EXPECT_TRUE(rig.column->outline()->expanded().count(rig.tree.movies->id));
  EXPECT_EQ(rig.column->outline()->rows().size(), 9u);
}

TEST(VizLedgerViewTest, TrailHasNoBackPillInTheTreemap) {
  ColumnRig rig;
  rig.bridge.setDrillRoot(rig.tree.movies);
  auto* trail = qobject_cast<VizBreadcrumbTrail*>(rig.column->trail());
  ASSERT_NE(trail, nullptr);
  EXPECT_TRUE(trail->backPillAllowed());
  rig.column->setScene(VizSceneID::treemap);
  EXPECT_FALSE(trail->backPillAllowed());
}

TEST(VizLedgerViewTest, SetTrailAdoptsATrailMadeAroundTheColumnsParts) {
  ColumnRig rig;
  auto* outside = new VizBreadcrumbTrail(rig.bridge, rig.tree.root, true, rig.column->actionsHost(),
                                         rig.column->selectionStrip());
  rig.column->setTrail(outside);
  EXPECT_EQ(rig.column->trail(), outside);
  EXPECT_EQ(rig.column->selectionStrip()->parentWidget(), outside);
  rig.column->setScene(VizSceneID::treemap);
  EXPECT_FALSE(outside->backPillAllowed());
}

TEST(VizLedgerViewTest, SlotsHoldTheLaterPanelsAndReplaceThem) {
  ColumnRig rig;
  // The action row: made by the factory, shown above the crumbs in files mode.
  int made = 0;
  rig.column->setStageActions([&made] {
    ++made;
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("actions"));
    return row;
  });
  EXPECT_EQ(made, 1);
  ASSERT_NE(rig.column->stageActions(), nullptr);
  EXPECT_EQ(rig.column->stageActions()->parentWidget(), rig.column->actionsHost());

  QPointer<QWidget> first = new QWidget;
  rig.column->setFeed(first);
  EXPECT_TRUE(rig.column->isAncestorOf(first));
  QPointer<QWidget> second = new QWidget;
  rig.column->setFeed(second);
  EXPECT_TRUE(first.isNull());
  EXPECT_TRUE(rig.column->isAncestorOf(second));

  // While the feed shows, the outline stops under its last row.
  rig.column->setFeedShowing(true);
  EXPECT_TRUE(rig.column->outline()->capToContent());
  EXPECT_EQ(rig.column->outline()->maximumHeight(), 7 * VizLedgerOutline::kRowHeight + 5);
  rig.column->setFeedShowing(false);
  EXPECT_FALSE(rig.column->outline()->capToContent());

  QPointer<QWidget> bottom = new QWidget;
  rig.column->setBottomRow(bottom);
  EXPECT_TRUE(rig.column->isAncestorOf(bottom));
  QPointer<QWidget> results = new QWidget;
  rig.column->setResultsContent(results);
  EXPECT_FALSE(results->isVisibleTo(rig.column.get()));  // files mode
  EXPECT_FALSE(rig.column->resultsMode());
}

// ---- Selection strip --------------------------------------------------------------------------------

TEST(VizLedgerViewTest, StripCountsTopLevelTicksOnly) {
  LedgerTree t = testing::ledgerTree();
  struct Case {
    const char* what;
    VizNodes checked;
    int count;
    int64_t bytes;
  };
  const std::vector<Case> cases{
      {"folder and a file inside", {t.movies, t.a}, 1, 500},
      {"folder, child and grandchild", {t.root, t.movies, t.a}, 1, 1000},
      {"siblings", {t.a, t.b, t.c}, 3, 600},
      {"nothing", {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VizStageBridge::CheckedNodes checked;
    for (const VizNodePtr& node : c.checked) checked.emplace(node.get(), node);
    const VizSelectionStrip::Tally tally = VizSelectionStrip::tally(checked);
    EXPECT_EQ(tally.count, c.count);
    EXPECT_EQ(tally.bytes, c.bytes);
  }
  EXPECT_EQ(VizSelectionStrip::summary({1, 500}), "1 selected \u00B7 " + RankedRows::formatBytes(500));
}

TEST(VizLedgerViewTest, StripButtonsFollowTheSelection) {
  ColumnRig rig;
  VizSelectionStrip* strip = rig.column->selectionStrip();
  ASSERT_NE(strip->button("select all"), nullptr);
  ASSERT_NE(strip->button("none"), nullptr);
  EXPECT_EQ(strip->button("Trash"), nullptr);

  strip->button("select all")->click();
  // The listed level only: not the inert row, not the rows of expanded folders.
  std::vector<std::string> ticked;
  for (const auto& entry : rig.bridge.checkedNodes()) ticked.push_back(entry.second->name);
  std::sort(ticked.begin(), ticked.end());
  EXPECT_EQ(ticked, (std::vector<std::string>{"Docs", "Empty", "Movies", "c.bin", "loose files", "unlisted space"}));
  EXPECT_EQ(strip->button("select all"), nullptr);
  ASSERT_NE(strip->button("Trash"), nullptr);
  EXPECT_EQ(strip->summaryText().toStdString(), VizSelectionStrip::summary({6, 950}));

  strip->button("Trash")->click();  // no stage: nothing happens, the selection stays
  EXPECT_EQ(rig.bridge.checkedNodes().size(), 6u);
  strip->button("clear")->click();
  EXPECT_TRUE(rig.bridge.checkedNodes().empty());
  EXPECT_NE(strip->button("select all"), nullptr);
}

TEST(VizLedgerViewTest, SelectAllLeavesProtectedAndInertRowsOut) {
  const VizNodePtr usr = testing::vizFolder("/usr", 10, 1);
  const VizNodePtr mine = testing::vizFolder("/ledger-fixture-folder", 10, 1);
  const VizNodePtr hidden = testing::ledgerSynthetic(VizSyntheticKind::hiddenSpace, "/", 10, 1);
  const VizNodePtr detached = testing::vizFile("/ledger-fixture-detached", 10, 1);
  const VizNodePtr root = VizNode::make({.name = "/", .path = "/", .bytes = 30, .children = {usr, mine, hidden}});
  EXPECT_EQ(nodeNames(VizSelectionStrip::selectable({usr, mine, hidden, detached}, "/")),
            (std::vector<std::string>{"ledger-fixture-folder"}));
}

// ---- Unreadable folders -----------------------------------------------------------------------------

struct ModelRig {
  ModelRig() : model(testing::scratchFlowEnvironment(scratch)) { testing::ensureQtApp(); }

  void setUnreadable(int64_t count) {
    const VizScanSessionPtr session = testing::idleSession(scratch / "scan");
    model.begin(session);
    VizScanSummary summary;
    summary.erroredCount = count;
    model.finish(session, nullptr, nullptr, summary);
  }

  testing::ScratchDir scratch;
  VizFlowModel model;
};

TEST(VizLedgerViewTest, UnreadableLineCountsFoldersAndOpensTheRemedy) {
  ModelRig models;
  ColumnRig rig(/*withHidden=*/false, &models.model);
  QAbstractButton* line = rig.column->unreadableLine();
  EXPECT_TRUE(line->isHidden());

  models.setUnreadable(1);
  EXPECT_FALSE(line->isHidden());
  EXPECT_EQ(line->text(), QStringLiteral("1 folder couldn't be read \u2014 not counted here"));
  EXPECT_EQ(line->toolTip(), QStringLiteral("What Quillmoor wasn't allowed to measure, and what to do about it"));
  models.setUnreadable(2);
  EXPECT_EQ(line->text(), QStringLiteral("2 folders couldn't be read \u2014 not counted here"));

  line->click();
  EXPECT_EQ(rig.bridge.remedyBytes(), std::optional<int64_t>(0));
}

// Refused folders' bytes must not pass silently into "System Data", whose
// text speaks of what the file system keeps for itself.
TEST(VizLedgerViewTest, UnreadableLineStaysBesideTheSystemDataNode) {
  ModelRig models;
  ColumnRig rig(/*withHidden=*/true, &models.model);
  models.setUnreadable(3);
  EXPECT_FALSE(rig.column->unreadableLine()->isHidden());
  EXPECT_EQ(rig.column->unreadableLine()->text(), QStringLiteral("3 folders couldn't be read \u2014 not counted here"));
}

// ---- Look -------------------------------------------------------------------------------------------

TEST(VizLedgerViewTest, RendersRowsWithTheSelectionTint) {
  ModelRig models;
  ColumnRig rig(/*withHidden=*/false, &models.model);
  models.setUnreadable(2);
  rig.column->outline()->toggleExpand(rig.tree.movies);
  rig.bridge.checkAll({rig.tree.movies, rig.tree.c});
  // Nested layouts settle over a few rounds of posted events.
  for (int round = 0; round < 4; ++round) QCoreApplication::processEvents();

  const QImage image = testing::grabOnBlack(*rig.column);
  if (const char* dir = std::getenv("TW_LEDGER_PNG_DIR")) image.save(QDir(dir).filePath("ledger.png"));

  // The ticked Movies row (first row of the list) sits on the selection colour.
  QListView* list = rig.column->outline()->list();
  const QPoint rowLeft = list->viewport()->mapTo(rig.column.get(), QPoint(2, VizLedgerOutline::kRowHeight / 2));
  EXPECT_TRUE(testing::near(image.pixelColor(rowLeft), VizLedgerRowLook::selectionColor(), 4))
      << testing::describe(image.pixelColor(rowLeft));
  // Its child b.mkv is covered: the selection colour at 35 % over black.
  const QPoint childLeft =
      list->viewport()->mapTo(rig.column.get(), QPoint(2, VizLedgerOutline::kRowHeight + VizLedgerOutline::kRowHeight / 2));
  QColor covered = VizLedgerRowLook::selectionColor();
  covered.setAlphaF(0.35f);
  EXPECT_TRUE(testing::near(image.pixelColor(childLeft), testing::over(Qt::black, covered), 4))
      << testing::describe(image.pixelColor(childLeft));

  // The note in place of the outline, for a look at it.
  if (const char* dir = std::getenv("TW_LEDGER_PNG_DIR")) {
    rig.bridge.clearChecked();
    rig.bridge.setHoverNode(rig.tree.unlisted);
    for (int round = 0; round < 4; ++round) QCoreApplication::processEvents();
    testing::grabOnBlack(*rig.column).save(QDir(dir).filePath("ledger-note.png"));
  }
}

}  // namespace
}  // namespace tw
