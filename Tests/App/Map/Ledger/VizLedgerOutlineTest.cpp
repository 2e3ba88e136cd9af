/*
 * Checks how the ledger's outline turns a display tree into sorted, flattened rows, and how input
 * on those rows reaches the stage bridge. OutlineRig joins the fixture tree, a bridge and a shown
 * outline; its tests click rows or call the outline directly, then read the result from the
 * bridge's ticks, preview path and tree version or from the outline's own rows. The ticks live in
 * the bridge, so a change made there shows in the row facts without a click. Expanding a folder
 * shifts the rows below it, so the click tests look up a node's index just before using it.
 */
#include "App/Map/Ledger/VizLedgerOutline.hpp"

#include <QApplication>
#include <QClipboard>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "App/Map/Ledger/VizLedgerOutlineRow.hpp"
#include "App/Map/Ledger/VizLedgerSort.hpp"
#include "App/Map/Ledger/VizLedgerTestFixture.hpp"
#include "App/QtTestApp.hpp"
#include "App/Stage/VizStageBridge.hpp"

namespace tw {
namespace {

using testing::LedgerTree;

std::vector<std::string> names(const std::vector<VizLedgerRow>& rows) {
  std::vector<std::string> out;
  for (const VizLedgerRow& row : rows) out.push_back(row.node->name);
  return out;
}

std::vector<std::string> names(const VizNodes& nodes) {
  std::vector<std::string> out;
  for (const VizNodePtr& node : nodes) out.push_back(node->name);
  return out;
}

// Sorted by name, so an expectation doesn't depend on the order in which the bridge stores its
// ticks; the lists compared with it must be in byte order too, capitals before small letters.
std::vector<std::string> checkedNames(const VizStageBridge& bridge) {
  std::vector<std::string> out;
  for (const auto& entry : bridge.checkedNodes()) out.push_back(entry.second->name);
  std::sort(out.begin(), out.end());
  return out;
}

// An outline over the fixture's root level, laid out 300 x 12 rows.
struct OutlineRig {
  // Twelve rows of room for the seven root rows leaves space to expand Movies and a blank area
  // below the last row. The children are sorted under the bridge's current tree version, and the
  // events are processed so that showing and layout are done before the first click.
  OutlineRig() {
    testing::ensureQtApp();
    outline = std::make_unique<VizLedgerOutline>(bridge, tree.root->path);
    outline->resize(300, 12 * VizLedgerOutline::kRowHeight + 5);
    outline->setTopKids(VizLedgerSort::children(*tree.root, bridge.treeVersion()));
    outline->show();
    QCoreApplication::processEvents();
  }

  // Row `index` of the list, through real mouse events on the viewport.
  void click(int index, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* viewport = outline->list()->viewport();
    // Half a row of 32 down, so the point falls mid-row: index 2 gives y = 80. This holds only
    // while the list isn't scrolled.
    const QPointF at(150, index * VizLedgerOutline::kRowHeight + 16);
    // Sent straight to the viewport, so Qt's platform layer doesn't merge two quick clicks on one
    // row into a double click. The release reports no held buttons, as a real one does.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton,
                        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, modifiers);
      QApplication::sendEvent(viewport, &event);
    }
  }

  // Compares node pointers, not names. A node whose parent is collapsed has no row and gives -1,
  // which the tests use to check a collapse.
  int rowOf(const VizNodePtr& node) const {
    const auto& rows = outline->rows();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].node == node) return static_cast<int>(i);
    }
    return -1;
  }

  // Declaration order matters: the outline is built on the bridge and the tree's path, and as the
  // last member it is destroyed first, while both still exist.
  LedgerTree tree = testing::ledgerTree();
  VizStageBridge bridge;
  std::unique_ptr<VizLedgerOutline> outline;
};

// ---- Order ------------------------------------------------------------------------------------------

TEST(VizLedgerSortTest, LargestFirstStableAndCachedPerTreeVersion) {
  LedgerTree t = testing::ledgerTree();
  // Docs and c.bin are equally large: the tree's order stays.
  EXPECT_EQ(names(VizLedgerSort::children(*t.root, 7)),
            (std::vector<std::string>{"Movies", "loose files", "Docs", "c.bin", "system data", "unlisted space",
                                      "Empty"}));
  // A change without a new version is not seen; the next version sees it.
  EXPECT_EQ(names(VizLedgerSort::children(*t.movies, 7)), (std::vector<std::string>{"b.mkv", "a.mkv"}));
  // Changes the node behind the cache's back: a.mkv grows from 200 to 400, past b.mkv's 300, yet
  // version 7 must still return the old order.
  t.a->bytes = 400;
  EXPECT_EQ(names(VizLedgerSort::children(*t.movies, 7)), (std::vector<std::string>{"b.mkv", "a.mkv"}));
  t.a->bytes = 400;
  EXPECT_EQ(names(VizLedgerSort::children(*t.movies, 8)), (std::vector<std::string>{"a.mkv", "b.mkv"}));
  EXPECT_EQ(VizLedgerSort::cachedCount(), 1u);  // the new version forgot the root's list
}

// ---- Flattening -------------------------------------------------------------------------------------

TEST(VizLedgerOutlineTest, FlattenStripesOverExpansionsAndBarsCompareSiblingsOnly) {
  OutlineRig rig;
  rig.outline->toggleExpand(rig.tree.movies);
  const std::vector<VizLedgerRow> rows = rig.outline->flatten();
  ASSERT_EQ(names(rows), (std::vector<std::string>{"Movies", "b.mkv", "a.mkv", "loose files", "Docs", "c.bin",
                                                   "system data", "unlisted space", "Empty"}));
  struct Expect {
    int depth;
    bool stripe;
    double frac;
  };
  // Each fraction is the row's bytes over the largest in its own group: a.mkv is 200 / 300 inside
  // Movies, while loose files is 230 / 500 and unlisted space 20 / 500 at the root. Stripes
  // alternate by visible position whatever the depth, so the odd rows 1, 3, 5 and 7 have one.
  const std::vector<Expect> expected{{0, false, 1.0}, {1, true, 1.0},   {1, false, 200.0 / 300}, {0, true, 0.46},
                                     {0, false, 0.2}, {0, true, 0.2}, {0, false, 0.1},        {0, true, 0.04},
                                     {0, false, 0.0}};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].node->name);
    EXPECT_EQ(rows[i].depth, expected[i].depth);
    EXPECT_EQ(rows[i].stripe, expected[i].stripe);
    EXPECT_NEAR(rows[i].frac, expected[i].frac, 1e-9);
  }
}

// With sizes 1 and -5 the group's denominator is 1: the first row fills its bar and the second is
// held at 0 instead of going to -5. A zero fraction still draws a bar 1.5 wide.
TEST(VizLedgerOutlineTest, TinyAndNegativeGroupsUseDenominatorOneAndTheMinimumBar) {
  OutlineRig rig;
  const VizNodePtr one = testing::vizFile("/ledgerscan/one", 1, 1);
  const VizNodePtr negative = testing::vizFile("/ledgerscan/neg", -5, 1);
  rig.outline->setTopKids({one, negative});
  const std::vector<VizLedgerRow> rows = rig.outline->flatten();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_DOUBLE_EQ(rows[0].frac, 1.0);
  EXPECT_DOUBLE_EQ(rows[1].frac, 0.0);
  EXPECT_DOUBLE_EQ(VizLedgerRowLook::barWidth(rows[1].frac), 1.5);
  EXPECT_DOUBLE_EQ(VizLedgerRowLook::barWidth(0.5), 37.0);
}

TEST(VizLedgerOutlineTest, ListShowsWholeRowsAndCapsToItsRows) {
  // Heights round down to whole rows: 250 / 32 is 7 rows, or 224. Less than one row, or a negative
  // height, gives 0.
  EXPECT_EQ(VizLedgerOutline::listHeight(250), 224);  // seven rows, 26 pt of clear strip
  EXPECT_EQ(VizLedgerOutline::listHeight(31), 0);
  EXPECT_EQ(VizLedgerOutline::listHeight(-4), 0);

  OutlineRig rig;
  // The list starts 5 below the top, so 255 leaves it 250, which again rounds down to 224.
  rig.outline->resize(300, 255);
  EXPECT_EQ(rig.outline->list()->geometry(), QRect(0, 5, 300, 224));
  rig.outline->setCapToContent(true);
  // The cap is seven root rows plus the 5 above the list. Lifting it must restore Qt's own "no
  // limit" value, or the outline would stay at 229.
  EXPECT_EQ(rig.outline->maximumHeight(), 7 * 32 + 5);
  rig.outline->setCapToContent(false);
  EXPECT_EQ(rig.outline->maximumHeight(), QWIDGETSIZE_MAX);
}

// ---- Expansion and selection ------------------------------------------------------------------------

TEST(VizLedgerOutlineTest, PlainClickExpandsFoldersAndTicksFilesCtrlClickTogglesFolders) {
  OutlineRig rig;
  rig.click(rig.rowOf(rig.tree.movies));
  EXPECT_TRUE(rig.outline->expanded().count(rig.tree.movies->id));
  EXPECT_TRUE(rig.bridge.checkedNodes().empty());
  // Row 1, straight under Movies, because b.mkv with 300 sorts before a.mkv with 200.
  EXPECT_EQ(rig.rowOf(rig.tree.b), 1);

  rig.click(rig.rowOf(rig.tree.movies));  // collapses
  EXPECT_EQ(rig.rowOf(rig.tree.b), -1);

  rig.click(rig.rowOf(rig.tree.movies), Qt::ControlModifier);
  EXPECT_EQ(checkedNames(rig.bridge), (std::vector<std::string>{"Movies"}));
  rig.click(rig.rowOf(rig.tree.movies), Qt::ControlModifier);
  EXPECT_TRUE(rig.bridge.checkedNodes().empty());

  rig.click(rig.rowOf(rig.tree.c));
  EXPECT_EQ(checkedNames(rig.bridge), (std::vector<std::string>{"c.bin"}));
  rig.click(rig.rowOf(rig.tree.unlisted));  // the tree marks it as a file: ticked alone
  EXPECT_EQ(checkedNames(rig.bridge), (std::vector<std::string>{"unlisted space"}));
  rig.click(rig.rowOf(rig.tree.hidden));  // the inert row clears everything
  EXPECT_TRUE(rig.bridge.checkedNodes().empty());

  rig.click(rig.rowOf(rig.tree.empty));  // an empty real folder opens Quick Look
  EXPECT_EQ(rig.bridge.previewPath(), std::optional<std::string>("/ledgerscan/Empty"));

  rig.click(rig.rowOf(rig.tree.c));
  // Row 11 is at y = 368, past the seven rows that end at 224 but still inside the viewport, so
  // the click lands on empty space and clears the tick on c.bin.
  rig.click(11);  // below the last row
  EXPECT_TRUE(rig.bridge.checkedNodes().empty());
}

TEST(VizLedgerOutlineTest, ShiftClickTicksTheRangeFromTheAnchorLeavingTheInertRowOut) {
  OutlineRig rig;
  rig.outline->toggleExpand(rig.tree.movies);
  // Movies, b.mkv, a.mkv, loose files, Docs, c.bin, system data, unlisted space, Empty
  rig.click(rig.rowOf(rig.tree.b));
  rig.click(rig.rowOf(rig.tree.unlisted), Qt::ShiftModifier);  // six rows lower, across the inert row
  EXPECT_EQ(checkedNames(rig.bridge),
            (std::vector<std::string>{"Docs", "a.mkv", "b.mkv", "c.bin", "loose files", "unlisted space"}));
  // A shift click leaves the anchor where it was, so the next range starts from b.mkv again and
  // not from unlisted space.
  EXPECT_EQ(rig.outline->anchorID(), rig.tree.b->id);

  rig.click(rig.rowOf(rig.tree.movies), Qt::ShiftModifier);  // above the anchor
  // The new range replaces the old one: rows 0 to 1 stay ticked and everything from a.mkv down is
  // dropped.
  EXPECT_EQ(checkedNames(rig.bridge), (std::vector<std::string>{"Movies", "b.mkv"}));
}

// Calls select directly on a fresh outline, where no earlier click has set an anchor. The row is
// ticked alone and becomes the anchor for later ranges.
TEST(VizLedgerOutlineTest, ShiftClickWithoutAnchorActsAsAPlainSelect) {
  OutlineRig rig;
  rig.outline->select(rig.tree.c, rig.outline->rows(), Qt::ShiftModifier);
  EXPECT_EQ(checkedNames(rig.bridge), (std::vector<std::string>{"c.bin"}));
  EXPECT_EQ(rig.outline->anchorID(), rig.tree.c->id);
}

TEST(VizLedgerOutlineTest, RowsFollowTheBridgesTicksAndShowCoveredChildren) {
  OutlineRig rig;
  rig.outline->toggleExpand(rig.tree.movies);
  // Ticks set through the bridge, not by clicks. b.mkv isn't ticked itself but counts as covered
  // because its parent Movies is, and the selection count of 2 leaves it out.
  rig.bridge.checkAll({rig.tree.movies, rig.tree.c});
  const auto& rows = rig.outline->rows();
  const VizLedgerRowFacts movies = rig.outline->facts(rows[static_cast<size_t>(rig.rowOf(rig.tree.movies))]);
  const VizLedgerRowFacts b = rig.outline->facts(rows[static_cast<size_t>(rig.rowOf(rig.tree.b))]);
  EXPECT_TRUE(movies.selected);
  EXPECT_FALSE(movies.covered);
  EXPECT_EQ(movies.selectionCount, 2);
  EXPECT_FALSE(b.selected);
  EXPECT_TRUE(b.covered);
  // QColor keeps alpha as an integer, so 0.35 comes back only nearly equal; hence the tolerance.
  EXPECT_NEAR(VizLedgerRowLook::background(b, false, false)->alphaF(), 0.35, 1e-3);
  EXPECT_EQ(*VizLedgerRowLook::background(movies, true, true), VizLedgerRowLook::selectionColor());
}

// The loader keeps its completion in pending, so the test decides when the load ends. Until then
// the collection stays a single row, and a second toggle neither starts another load nor cancels
// the expansion.
TEST(VizLedgerOutlineTest, LazyCollectionExpandsSortedOnceItsLoadArrives) {
  OutlineRig rig;
  const VizNodePtr lazy = testing::ledgerSynthetic(VizSyntheticKind::remainingFiles, "/ledgerscan/Docs", 90, 2);
  VizNode::LoadCompletion pending;
  int loads = 0;
  lazy->installLazyChildren(
      2,
      [&](VizNode::LoadCompletion done) {
        ++loads;
        pending = std::move(done);
      },
      {});
  rig.outline->setTopKids({lazy});
  const int64_t version = rig.bridge.treeVersion();

  rig.outline->toggleExpand(lazy);
  rig.outline->toggleExpand(lazy);  // a second ask waits for the same load
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(rig.outline->rows().size(), 1u);

  // Delivered smallest first on purpose: the rows must come out as l (80), then s (10). The tree
  // version goes up by one, which also keeps the sort cache from answering with an older list.
  pending(VizNodes{testing::vizFile("/ledgerscan/Docs/s", 10, 3), testing::vizFile("/ledgerscan/Docs/l", 80, 3)});
  EXPECT_EQ(rig.bridge.treeVersion(), version + 1);
  EXPECT_EQ(names(rig.outline->rows()), (std::vector<std::string>{"remaining files", "l", "s"}));
}

// The loader answers at once with no children, inside the toggle itself. Nothing may remain marked
// as expanded or loading, or the second toggle would not reach the loader again.
TEST(VizLedgerOutlineTest, FailedLazyLoadStaysCollapsedAndAsksAgain) {
  OutlineRig rig;
  const VizNodePtr lazy = testing::ledgerSynthetic(VizSyntheticKind::looseFiles, "/ledgerscan/Docs", 90, 2);
  int loads = 0;
  lazy->installLazyChildren(
      3,
      [&](VizNode::LoadCompletion done) {
        ++loads;
        done(std::nullopt);
      },
      {});
  rig.outline->setTopKids({lazy});
  rig.outline->toggleExpand(lazy);
  EXPECT_TRUE(rig.outline->expanded().empty());
  rig.outline->toggleExpand(lazy);
  EXPECT_EQ(loads, 2);
}

TEST(VizLedgerOutlineTest, DoubleClickOnAFolderWithoutAStageDoesNothing) {
  OutlineRig rig;
  rig.outline->doubleClick(rig.tree.movies);  // no coordinator: the bridge skips the drill
  EXPECT_EQ(rig.bridge.drillRoot(), nullptr);
}

// ---- Context menu -----------------------------------------------------------------------------------

TEST(VizLedgerOutlineTest, ContextMenuEntriesByRow) {
  LedgerTree t = testing::ledgerTree();
  // Writes a menu as one string: "-" for an entry without a title, which is a separator, "!" after
  // a destructive one, and "|" after each.
  const auto titles = [](const std::vector<VizLedgerMenuEntry>& entries) {
    std::string out;
    for (const VizLedgerMenuEntry& e : entries) out += (e.title.empty() ? "-" : e.title + (e.destructive ? "!" : "")) + "|";
    return out;
  };
  struct Case {
    const char* what;
    VizNodePtr node;
    VizLedgerRowFacts facts;
    std::string expected;
  };
  // The facts are made by hand, so each case depends only on the node and these flags. Delete
  // follows canDelete; the counted entry needs a selected row and more than one tick, so a count
  // of 1 adds nothing. c.bin and the collection share the same refused facts, so the missing Copy
  // comes from the node.
  VizLedgerRowFacts folder{.expandable = true, .canBrowse = true, .canDelete = true, .selectionCount = 0};
  VizLedgerRowFacts file{.canDelete = true};
  VizLedgerRowFacts refused{};
  VizLedgerRowFacts refusedInSelection{.selected = true, .selectionCount = 3};
  VizLedgerRowFacts deletableInSelection{.selected = true, .canDelete = true, .selectionCount = 2};
  VizLedgerRowFacts alone{.selected = true, .canDelete = true, .selectionCount = 1};
  const std::vector<Case> cases{
      {"folder", t.movies, folder,
       "Zoom In|-|Open|Show in File Manager|Quick Look|Get Info|-|Copy|Copy Path|-|Delete!|"},
      {"file", t.c, file, "Open|Show in File Manager|Quick Look|Get Info|-|Copy|Copy Path|-|Delete!|"},
      {"refused file", t.c, refused, "Open|Show in File Manager|Quick Look|Get Info|-|Copy|Copy Path|"},
      {"collection", t.loose, refused, "Open|Show in File Manager|Quick Look|Get Info|-|Copy Path|"},
      {"refused in selection", t.c, refusedInSelection,
       "Open|Show in File Manager|Quick Look|Get Info|-|Copy|Copy Path|-|Delete 3 Selected!|"},
      {"deletable in selection", t.c, deletableInSelection,
       "Open|Show in File Manager|Quick Look|Get Info|-|Copy|Copy Path|-|Delete!|Delete 2 Selected!|"},
      {"selected alone", t.c, alone, "Open|Show in File Manager|Quick Look|Get Info|-|Copy|Copy Path|-|Delete!|"},
      {"inert", t.hidden, refused, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(titles(VizLedgerOutline::menuEntries(*c.node, c.facts)), c.expected);
  }
}

TEST(VizLedgerOutlineTest, ContextMenuActionsReachTheBridgeAndClipboard) {
  OutlineRig rig;
  // The menu a row opens: the gate lets a file under the scan root go.
  std::unique_ptr<QMenu> menu(rig.outline->contextMenu(rig.tree.c, nullptr));
  // With no parent given, the caller owns the menu. The inert row gets no menu at all, so code
  // that opens one must expect null.
  ASSERT_NE(menu, nullptr);
  QStringList texts;
  for (QAction* action : menu->actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
  EXPECT_EQ(texts.join('|'), QStringLiteral("Open|Show in File Manager|Quick Look|Get Info|-|Copy|Copy Path|-|Delete"));
  EXPECT_EQ(rig.outline->contextMenu(rig.tree.hidden, nullptr), nullptr);

  for (QAction* action : menu->actions()) {
    if (action->text() == QStringLiteral("Quick Look")) action->trigger();
  }
  EXPECT_EQ(rig.bridge.previewPath(), std::optional<std::string>("/ledgerscan/c.bin"));

  rig.outline->runMenuAction(VizLedgerMenuAction::copyPath, rig.tree.c);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("/ledgerscan/c.bin"));
  rig.outline->runMenuAction(VizLedgerMenuAction::copy, rig.tree.c);
  ASSERT_NE(QGuiApplication::clipboard()->mimeData(), nullptr);
  EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->urls(),
            QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/ledgerscan/c.bin"))});

  // Without a stage, deleting does nothing and the selection stays.
  rig.bridge.checkAll({rig.tree.c, rig.tree.docs});
  // Both delete actions are tried: the two ticks must survive, and c.bin must still hang under the
  // root.
  rig.outline->runMenuAction(VizLedgerMenuAction::deleteSelection, rig.tree.c);
  rig.outline->runMenuAction(VizLedgerMenuAction::deleteOne, rig.tree.c);
  EXPECT_EQ(rig.bridge.checkedNodes().size(), 2u);
  EXPECT_EQ(rig.tree.c->parent(), rig.tree.root);
}

// ---- Drag -------------------------------------------------------------------------------------------

TEST(VizLedgerOutlineTest, DragCarriesTheNodeAndTheFileOrItsPath) {
  testing::ensureQtApp();
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const std::string dir = scratch.path().toStdString();
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before a node refers to it.
  std::ofstream(dir + "/real.txt") << "x";
  const VizNodePtr file = testing::vizFile(dir + "/real.txt", 1, 1);
  // A collection is marked as a file but carries its folder's path.
  const VizNodePtr bucket = testing::ledgerSynthetic(VizSyntheticKind::looseFiles, dir, 1, 1);
  const VizNodePtr inert = testing::ledgerSynthetic(VizSyntheticKind::hiddenSpace, dir, 1, 1);

  struct Case {
    const char* what;
    VizNodePtr node;
    bool url;
  };
  for (const Case& c : {Case{"file", file, true}, Case{"bucket", bucket, false}, Case{"inert", inert, false}}) {
    SCOPED_TRACE(c.what);
    // Every drag carries the node's id, even the inert row's. Only the plain file adds a URL; the
    // other two give their folder's path as text.
    std::unique_ptr<QMimeData> data(VizLedgerOutline::dragData(*c.node));
    EXPECT_EQ(VizLedgerOutline::draggedNodeId(*data), c.node->id);
    EXPECT_EQ(data->hasUrls(), c.url);
    if (c.url) {
      EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(c.node->path))});
    } else {
      EXPECT_EQ(data->text(), QString::fromStdString(c.node->path));
    }
  }
  // Plain text that looks like a number must not be taken for a node id, so text dragged in from
  // elsewhere matches no row.
  QMimeData foreign;
  foreign.setText(QStringLiteral("12"));
  EXPECT_EQ(VizLedgerOutline::draggedNodeId(foreign), std::nullopt);

  VizStageBridge bridge;
  VizLedgerOutline outline(bridge, dir);
  outline.dragStart(file);
  // The bridge holds the dragged node weakly, so locking it gives the node only while something
  // else, here the test, keeps it alive.
  EXPECT_EQ(bridge.draggedLedgerNode.lock(), file);
}

}  // namespace
}  // namespace tw
