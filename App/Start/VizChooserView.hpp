// VizChooserView: the start screen, the card the window shows while the
// flow model is choosing and while a visible scan runs.
//
// The mounted volumes (VolumeProvider) are listed as VolumeChoices, the
// startup volume first (VolumeChoice::sorted). The first is the hero
// (VizChooserHero); the others are chips (VizChooserChip) in a row that
// scrolls sideways under the hero's column (VizChooserChipRow: by wheel,
// touchpad and Tab, faded where more chips lie), each detailed "<kind> ·
// <available>/<total> available". Under the hero's scan button sits
// "Scan a Folder…", whose context menu holds "Choose a Folder & Scan…",
// "Choose a Folder & Scan as Administrator…" and, after a folder scan,
// "Open <folder> Map" for the newest finished tree that is not a listed
// volume's. The footer of the column: the chip row (two or more volumes),
// one amber note line ("setting up the whole-disk scan…" while the helper
// is installed, else the model's helper note), a line naming a folder
// that cannot be scanned, and the tips row while a scan runs. With no
// volume at all the card holds only the folder button and the footer.
//
// Every scan ends in the flow model: a volume through its volume pick, a
// folder in process with the full build. A folder is checked first
// (ScanRootCheck): one that cannot be opened is named on the card and
// nothing is scanned, so another can be picked; a folder named "Home" is
// the user's home. "Choose a Folder & Scan as Administrator…" asks the
// model for an elevated scan of the chosen folder (no check: root reads
// it); a volume's "Scan as Administrator" is shown disabled.
//
// The list is loaded when the view is made and once more when the startup
// disk's encryption is known (VolumeIdentity::primeFileVault), so its
// kind can say "encrypted startup disk"; each load replaces the list, the
// hero and the chips follow, and the model is asked to prescan the first
// volume silently.
//
// Look: 860 points wide, padded 36 left, right and bottom and 32 on top,
// over two soft glows: the accent blue at 0.1 from the top-left corner
// (radius 480) and a warm amber at 0.055 from the bottom-right (radius
// 420). The card is as tall as its content wants.
//
// Main thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/Platform/FolderPanel.hpp"
#include "App/Platform/VolumeProvider.hpp"
#include "App/Start/VizChooserHero.hpp"
#include "App/Start/VolumeChoice.hpp"
#include "App/Support/MainExecutor.hpp"
#include "App/Tree/VizNode.hpp"

class QLabel;
class QMenu;
class QVBoxLayout;

namespace tw {

class VizChooserChip;
class VizChooserChipRow;
class VizFlowModel;
class VizHeroPrimaryButton;
class VizScanTipsRow;

class VizChooserView final : public QWidget {
  Q_OBJECT

 public:
  using MenuPresenter = std::function<void(std::unique_ptr<QMenu> menu, QPoint global)>;

  struct Options {
    // The mounted volumes; empty: VolumeProvider's of the running system.
    std::function<std::vector<VolumeInfo>()> volumes;
    FolderPanel folderPanel;  // empty: the desktop's
    std::string home;         // where the panel opens, the folder named "Home"; empty: the user's
    VizChooserHero::Options hero;
    // Learns the startup disk's encryption and then calls back on the
    // main thread; empty: VolumeIdentity::primeFileVault.
    std::function<void(std::shared_ptr<MainExecutor> main, std::function<void()> done)> primeFileVault;
    // Asks for the silent prescan of the first volume after each load;
    // empty: the flow model's prescanIfNeeded.
    std::function<void(const VolumeChoice& first)> prescan;
    // Shows a context menu; empty: pops it up.
    MenuPresenter presentMenu;
  };

  struct MenuItem {
    QString title;
    bool enabled = true;
    std::function<void()> run;
  };

  static constexpr int kWidth = 860;
  static constexpr const char* kInstallingHelper = "setting up the whole-disk scan\u2026";
  static constexpr const char* kScanAsAdministrator = "Scan as Administrator";

  explicit VizChooserView(VizFlowModel& model, Options options = {}, QWidget* parent = nullptr);
  ~VizChooserView() override;

  void loadVolumes();
  const std::vector<VolumeChoice>& volumes() const noexcept { return volumes_; }

  // The hero while a volume is listed, else null.
  VizChooserHero* hero() const { return hero_; }
  // The chips in list order, and the row that scrolls them.
  std::vector<VizChooserChip*> chips() const;
  VizChooserChipRow* chipRow() const { return chipScroll_; }
  VizHeroPrimaryButton& folderButton() const { return *folderButton_; }

  std::vector<MenuItem> folderMenuItems() const;
  std::unique_ptr<QMenu> makeFolderMenu() const;

  // The amber note line and the problem line as shown; empty while hidden.
  QString noteText() const;
  QString problemText() const;
  bool tipsShown() const;

  // The newest finished tree whose root is no listed volume.
  std::optional<std::pair<std::string, VizNodePtr>> folderResult() const;

  // Runs the folder panel and scans the folder chosen.
  void pickFolder(bool elevated);
  // Scans the folder at `path` when it opens as one; names it otherwise.
  void request(const std::string& path);
  // The scan of one volume, as its chip and the hero start it.
  void scanVolume(const VolumeChoice& volume);

  // kWidth wide, as tall as the content wants.
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();
  QWidget* makeDestinations();
  QWidget* makeFooter();
  void rebuildChips();
  void refreshNote();
  void refreshPhase();
  void present(std::unique_ptr<QMenu> menu, QPoint global) const;

  QPointer<VizFlowModel> model_;
  Options options_;
  std::vector<VolumeChoice> volumes_;
  QString problemLine_;

  QVBoxLayout* content_ = nullptr;
  QWidget* body_ = nullptr;  // the hero, or the stack of the empty list
  VizChooserHero* hero_ = nullptr;
  VizHeroPrimaryButton* folderButton_ = nullptr;
  VizChooserChipRow* chipScroll_ = nullptr;
  QWidget* chipRow_ = nullptr;
  QLabel* note_ = nullptr;
  QLabel* problem_ = nullptr;
  VizScanTipsRow* tips_ = nullptr;
};

}  // namespace tw
