// VizFlowMenuCommands: the menu commands of the chooser and the scan, for
// the whole life of the window's flow view.
//
// It tells the menu bar where the flow is: the facts of the model's phase
// go to VizMenuState when the view appears and at every phase change, and
// (chooser, no rescan) when it disappears, which also clears the stage's.
//
//   phase      screen         canRescan
//   choose     chooser        false
//   scanning   scanning       false
//   expanding  transitioning  false
//   viz        viz            true
//
// Of the commands it receives through twMenuCommand it carries out four;
// the map's menu commands take the rest:
//   newScan     back to the chooser, only from the map
//   scanFolder  chooseFolderAndScan()
//   rescan      rescan()
//   stop        cancels the scan, only while scanning
//
// chooseFolderAndScan(), only from the chooser or the map: the folder
// panel, then a visible full scan of the chosen folder named by its last
// path component. rescan(), only from the map: the map's root again; a
// volume mounted exactly at that path goes through the volume pick with
// the volume's name and used bytes, anything else is a folder scan named
// "Home" for the user's home and by the root's name otherwise.
//
// Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "App/Flow/VizMenuCommand.hpp"
#include "App/Flow/VizMenuState.hpp"
#include "App/Flow/VizPhase.hpp"
#include "App/Platform/FolderPanel.hpp"

class QWidget;

namespace tw {

class VizFlowModel;

class VizFlowMenuCommands final : public QObject {
  Q_OBJECT

 public:
  struct Volume {
    std::string name;
    int64_t used = 0;

    friend bool operator==(const Volume&, const Volume&) = default;
  };

  // What a mounted volume says of itself; each value may be missing.
  struct VolumeValues {
    std::optional<std::string> name;
    std::optional<int64_t> total;
    std::optional<int64_t> available;
    std::optional<int64_t> availableForImportantUsage;
  };

  // The values of the volume mounted exactly at a path; nothing when none
  // is, or when its values cannot be read.
  using VolumeReader = std::function<std::optional<VolumeValues>(const std::string& path)>;
  // Scans a volume the way picking it on the start screen does.
  using VolumePick =
      std::function<void(VizFlowModel& model, const std::string& path, const std::string& name, int64_t used)>;

  // `view` parents the folder panel.
  VizFlowMenuCommands(VizFlowModel& model, QWidget* view, VizMenuState& menu = VizMenuState::shared());
  ~VizFlowMenuCommands() override;

  static VizMenuState::Flow facts(const VizPhase& phase);

  void handle(VizMenuCommand command);
  void chooseFolderAndScan();
  void rescan();

  // The view's appearance: facts now and at every phase change until it
  // disappears, then (chooser, false).
  void appeared();
  void disappeared();

  // The volume mounted exactly at `path` (no normalisation: a trailing "/"
  // makes the paths differ), through `read` (the system's when empty).
  static std::optional<Volume> mountedVolume(const std::string& path, const VolumeReader& read = nullptr);
  // The system's reader: statvfs of the mount whose mount point is `path`,
  // its available bytes standing for both capacities, and no volume name.
  static std::optional<VolumeValues> systemVolumeValues(const std::string& path);

  void setFolderPanel(FolderPanel panel) { panel_ = std::move(panel); }
  void setVolumeReader(VolumeReader read) { readVolume_ = std::move(read); }
  void setVolumePick(VolumePick pick) { pickVolume_ = std::move(pick); }
  // The user's home: where the panel opens and the folder named "Home".
  void setHome(std::string home) { home_ = std::move(home); }

 private:
  void receive(const QString& name, const QVariant& object);
  void push();

  VizFlowModel& model_;
  QPointer<QWidget> view_;
  VizMenuState& menu_;
  bool shown_ = false;
  FolderPanel panel_;
  VolumeReader readVolume_;
  VolumePick pickVolume_;
  std::string home_;
};

}  // namespace tw
