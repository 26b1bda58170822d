#pragma once
// The package browser: the whole working area of the main window.
//
// TVaultrixFrame shows one package of a package manager in two trees, the raw archive entries
// ("ArchiveView") and the package's groups and assets ("PackageView"), beside a preview panel that
// holds one viewer per kind of content. The panel follows the highlight of the tree in front: a click
// previews the item in a wait form, a highlight moved otherwise (the keyboard) once it rests; a file
// can be imported into the package. TVaultrixEditableFrame owns its own package manager and adds the
// menu roads: new, open, close and save.
//
// Every long operation runs as a job of the wait form; failures are shown in message boxes through
// the user-interface services (a preview that follows the highlight shows its failure in the panel).
// The frame refers to its package and manager, it never owns them (the editable frame owns its
// manager, which owns the packages).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <QIcon>
#include <QWidget>

#include "app/UIServices.h"
#include "lib/packages/Quelmar.Vaultrix.h"

class QPlainTextEdit;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TAudioPlayerFrame;
class TTimer;
class TImageViewer;
class TJSONViewerFrame;
class TModelViewerFrame;
class TXMLViewerFrame;

class TVaultrixFrame : public QWidget {
  Q_OBJECT
public:
  // The viewers of the preview panel; exactly one shows at a time.
  enum class TViewer { Image, Text, Model, Json, Xml, Audio };

  TVaultrixFrame(TUIServices& AUI, QWidget* AParent);
  // Unhooks the current package; neither the package nor the manager is freed.
  ~TVaultrixFrame() override;

  TQuelmarVaultrix* Manager() const { return FManager; }
  // The package property: read and written through the two virtual operations.
  virtual TQuelmarAssetsPackage* GetPackage();
  // The manager becomes the value's; the old package is unhooked, the new one hooked, both trees
  // rebuilt.
  virtual void SetPackage(TQuelmarAssetsPackage* Value);
  // The current package as held, none when nothing is open (the editable frame's getter makes one).
  TQuelmarAssetsPackage* CurrentPackage() const { return FPackage; }

  // Clears the package, refreshes one without an archive, then makes it current.
  void OpenPackageObject(TQuelmarAssetsPackage* APackage);
  void ClearPackage();
  // Imports one file into the current package; without one, offers to create it first. A file
  // whose name the package already holds is not imported: the user is told. Before the first
  // import of a model or a picture into a package the user is asked for its load options;
  // cancelling that question cancels the import. A refused import shows ImportRefusalText.
  void InsertFile(const std::string& AFilename);
  // What the user is shown when the import of a file is refused: the refusal's message as it is
  // when it names the file already (MessageNamesFile), else 'Failed to import file "<path>": '
  // and the message, so that the file is named once.
  static std::string ImportRefusalText(const std::string& AFilename, const std::string& AMessage);
  // Whether the message names the file: it holds the file's name (the last part of its path, so
  // also the whole path as given) as a name of its own, not as a part of a longer one.
  static bool MessageNamesFile(std::string_view AMessage, std::string_view AFilename);
  // Rebuild one tree each. Rebuilt for the current package (a save, an import, the package set
  // again), a tree highlights again the item it highlighted, where that item is still there: the
  // archive tree by its path, the package tree by its group or asset. The preview of it stays as
  // it is. When the tree in front loses its item, the panel shows the empty text view: nothing
  // the tree no longer highlights stays on screen.
  void UpdateArchiveView(TQuelmarAssetsPackage* APackage);
  void UpdatePackageView(TQuelmarAssetsPackage* APackage);
  // Set or clear the package's change handlers (nothing for none).
  void HookPackage(TQuelmarAssetsPackage* APackage);
  void UnhookPackage(TQuelmarAssetsPackage* APackage);

  // --- previews ---
  // The click handlers of the two trees: they preview the selected item in a wait form (an item
  // with nothing to preview leaves the panel as it is).
  void ArchiveTreeViewClick();
  void PackageTreeViewClick();
  // The other tree came to the front: the panel previews what that tree highlights, or shows the
  // empty text view when it highlights nothing that previews (an asset of a class without a preview,
  // a video, included), so that the panel never shows the item of a tree the user no longer sees.
  void TabControlChange();
  // The highlight of the tree in front moved by anything but a click (the arrow, Home, End and page
  // keys, typing a name, a drag): once it has rested for HighlightRest milliseconds of the platform
  // clock, the panel shows what it highlights then, or the empty text view when that is nothing to
  // preview, without a wait form. A key held down over many items therefore previews only the item
  // it stops on; each move starts the rest anew, so a preview not yet begun (a model's load among
  // them) is superseded by the next move. A click, Return or Enter, the tab changing and a change
  // of package drop the pending preview.
  static constexpr uint32_t HighlightRest = 150;
  // Whether a moved highlight waits to be previewed.
  bool HighlightPending() const;
  // How an entry's preview tells what keeps it from showing (an entry the package cannot read, such
  // as one compressed by bzip2 or encrypted; bytes that do not decode): in a box, where the preview
  // was asked for (a click, Return or Enter), or in the panel's text view, where it follows the
  // highlight (its rest, the tree brought to the front), which would otherwise stop at a box every
  // time it passed the entry. The log has it either way.
  enum class TFailureShown { InBox, InPanel };
  // Previews one archive entry by its lower-cased extension (AExt, with the dot).
  void PreviewFile(const std::string& APath, const std::string& AExt, TFailureShown AShown = TFailureShown::InBox);
  // Previews one asset by its class.
  void PreviewAsset(TQuelmarAsset* AAsset);
  void PreviewTextureFile(const std::string& APath, const std::string& AExt);
  void PreviewAudioFile(const std::string& APath, const std::string& AExt);
  void PreviewModelFile(const std::string& APath, const std::string& AExt);
  void PreviewMiscFile(const std::string& APath, const std::string& AExt);
  void PreviewDialogueFile(const std::string& APath, const std::string& AExt);
  void PreviewInventoryFile(const std::string& APath, const std::string& AExt);
  void PreviewSkillsFile(const std::string& APath, const std::string& AExt);
  void PreviewScriptFile(const std::string& APath, const std::string& AExt);
  void PreviewPrefabFile(const std::string& APath, const std::string& AExt);
  void PreviewImageAsset(TQuelmarAsset* AAsset);
  void PreviewAudioAsset(TQuelmarAsset* AAsset);
  void PreviewModelAsset(TQuelmarAsset* AAsset);
  void PreviewMiscAsset(TQuelmarAsset* AAsset);
  void PreviewDialogueAsset(TQuelmarAsset* AAsset);
  void PreviewInventoryAsset(TQuelmarAsset* AAsset);
  void PreviewSkillsAsset(TQuelmarAsset* AAsset);
  void PreviewScriptAsset(TQuelmarAsset* AAsset);
  void PreviewPrefabAsset(TQuelmarAsset* AAsset);

  // --- the parts, for the main window and for tests ---
  QTreeWidget* ArchiveTreeView() const { return FArchiveTreeView; }
  QTreeWidget* PackageTreeView() const { return FPackageTreeView; }
  QTabWidget* TabControl() const { return FTabControl; }
  TImageViewer* ImageViewer() const { return FImageViewer; }
  QPlainTextEdit* TextViewer() const { return FTextViewer; }
  TJSONViewerFrame* JsonViewer() const { return FJsonViewer; }
  TXMLViewerFrame* XMLViewer() const { return FXMLViewer; }
  // The audio player, made with the first sound previewed (none before): its engine library is
  // loaded only when it is needed, and a missing engine fails that preview, not the browser. It
  // goes when the package closes or changes: no sound of a package plays on without it.
  TAudioPlayerFrame* AudioPlayer() const { return FAudioPlayer; }
  // The model viewer, made with the first model previewed (none before): its view and renderer
  // cost nothing until a model is shown.
  TModelViewerFrame* ModelViewer() const { return FModelViewer; }
  TViewer VisibleViewer() const;
  // The dialog that asks where a new or saved package goes; it keeps the name last chosen.
  const TFileDialogOptions& SaveDialog() const { return FSaveDialog; }

  // What a tree item carries: the entry path of an archive item ("" for the root), the group or
  // asset of a package item (none for the root), and the index of its picture.
  static std::string TagString(const QTreeWidgetItem* AItem);
  static TObject* TagObject(const QTreeWidgetItem* AItem);
  static int ImageIndex(const QTreeWidgetItem* AItem);

  // The trees' share of the frame's width when it is first shown (within the bounds below): the
  // preview beside them, with the model view, takes the rest. Afterwards the trees keep the width
  // the user gives them, and a wider window widens the preview.
  static constexpr double TreeShare = 0.2;
  static constexpr int MinTreeWidth = 220, MaxTreeWidth = 360;

signals:
  // Another package became current, or none.
  void PackageChanged();

protected:
  void showEvent(QShowEvent* AEvent) override;

  // The package's change handlers; both let every change pass.
  virtual void DoPackageModifyBefore(TQuelmarAssetsPackage* ASender, TQuelmarPackageEvent AEvent, TObject* AItem);
  virtual void DoPackageModifyAfter(TQuelmarAssetsPackage* ASender, TQuelmarPackageEvent AEvent, TObject* AItem);

  // Loads a package file as a new package of the manager. When the load fails, the half-loaded
  // package leaves the manager again before the error goes on, and the current package stays as
  // it was (still hooked).
  TQuelmarAssetsPackage* LoadPackageFromFile(const std::string& AFilename);
  // Both trees show the current package, just loaded; returns what it left out, as the message
  // that says so (empty when it left out nothing).
  std::string ShowLoadedPackage();
  // Runs the save dialog; the name chosen (empty when cancelled) is proposed next time.
  std::string RunSaveDialog();
  // The one way a package becomes current (or none does): the viewers let go of what they show
  // of the package that goes (ClearPreviews) and the trees highlight nothing of it
  // (ForgetHighlights); it is unhooked, the new one hooked. The trees are left to the caller.
  void MakeCurrent(TQuelmarAssetsPackage* AValue);
  // Neither tree highlights an item, and both are scrolled to their top left: the items stand for
  // entries and assets of a package that goes or loads anew, which no rebuild may highlight again,
  // and the package that comes shows from its root.
  void ForgetHighlights();
  // Asks for the current package's load options when it has none and the file is a model or a
  // picture; false when the user cancelled.
  bool AskLoadOptions(const std::string& AFilename);
  // Runs a change of the current package (an import, a save) as the wait form's job. One refused
  // because another program changed the package's file since the package was loaded is reported
  // once the form has closed, with the offer to reopen the package; other failures show as any
  // job's do.
  void RunPackageChange(const std::string& AWaitText, std::string_view ALogContext,
                        const std::function<void()>& AChange);
  // Loads the current package's file anew, with what another program wrote into it: here the
  // package itself loads again; the editable frame opens the file as "Open" does.
  virtual void ReopenPackage();
  // Every viewer lets go of what it shows (the model and the sound are freed) and the panel shows
  // the empty text view, as it starts: nothing of a package stays on screen once it has gone or
  // loaded anew, nor of a tree's item once that tree is behind the other.
  void ClearPreviews();
  // Shows one viewer of the preview panel and hides the others.
  void ShowViewer(TViewer AViewer);
  // The model viewer lets its model go: the model refers to its package's definitions, so it
  // goes before the package does.
  void ReleaseModel();
  // Stops what the player plays and frees it with its engine (the next sound makes a new one).
  void ReleaseAudio();

  TUIServices& FUI;
  TQuelmarVaultrix* FManager = nullptr;
  TQuelmarAssetsPackage* FPackage = nullptr;
  TFileDialogOptions FSaveDialog;

private:
  QTreeWidgetItem* NewItem(QTreeWidgetItem* AParent, const QString& AText, int AImage) const;
  std::unique_ptr<QTreeWidgetItem> NewRootItem(const QString& AText) const;
  // Adds an archive entry under the archive tree's root, with the folder items its path needs.
  void AddArchiveEntry(QTreeWidgetItem* ARoot, const std::string& AName);
  QTreeWidgetItem* NewAssetItem(QTreeWidgetItem* AGroupItem, TQuelmarAsset* AAsset) const;
  // An import added the asset: its item joins the package tree and its entries the archive tree,
  // and nothing else is built again.
  void AddImportedAsset(TQuelmarAsset* AAsset);
  // The byte-stream asset previews: the bytes as text, or as an XML tree; a failure is logged
  // under the preview's name.
  void PreviewStreamAssetAsText(const char* AName, TQuelmarAsset* AAsset);
  void PreviewStreamAssetAsXML(const char* AName, TQuelmarAsset* AAsset);
  // The tree's highlighted item: the current one while it shows selected (focus alone makes an
  // item current without highlighting it); none otherwise.
  static QTreeWidgetItem* HighlightedItem(const QTreeWidget& ATree);
  // A rebuilt tree highlights AItem, the item it highlighted before where still there; when it had
  // one (AHad) and lost it and stands in front, the panel empties.
  void HighlightAgain(QTreeWidget& ATree, QTreeWidgetItem* AItem, bool AHad);
  // Shows what keeps an item from previewing in the panel's text view, wrapped at its width.
  void ShowReason(const std::string& AMessage);
  // Previews the tree's selected item, in a wait form unless told otherwise: an archive entry by its
  // extension (what keeps it from showing shown as told), an asset by its class. False, with no wait
  // form, when there is no package or the item stands for nothing to preview (none, a root, a group
  // or a folder).
  bool PreviewSelectedItem(const QTreeWidget& ATree, bool AInWaitForm = true,
                           TFailureShown AShown = TFailureShown::InBox);
  // The panel shows what the tree highlights: its preview (or what keeps an entry's from showing),
  // or the empty text view when it highlights nothing to preview (an asset of a class without one
  // included).
  void ShowHighlighted(const QTreeWidget& ATree, bool AInWaitForm);
  // A tree's highlight moved: unless the frame moved it itself, its preview waits for the highlight
  // to rest (HighlightRest).
  void HighlightMoved(QTreeWidget* ATree);
  // The rest is over: the tree in front shows its highlight, unless a mouse button is still down
  // (the click that follows previews it, else the rest starts again).
  void HighlightRested();
  // Drops the preview a moved highlight waits for.
  void DropPendingHighlight();
  // Copies an archive entry of the current package into the stream (rewound).
  void ReadEntry(const std::string& APath, TStream& AStream);
  // The entry name an archive item stands for: the stored name when the item ends an entry (its
  // delimiters as the archive has them), else its tag string.
  static std::string EntryPathOf(const QTreeWidgetItem* AItem);

  std::array<QIcon, 11> FIconList;
  QSplitter* FSplitter1;
  QTabWidget* FTabControl;
  QTreeWidget* FArchiveTreeView;
  QTreeWidget* FPackageTreeView;
  QStackedWidget* FPreviewPanel;
  TImageViewer* FImageViewer;
  QPlainTextEdit* FTextViewer;
  TJSONViewerFrame* FJsonViewer;
  TXMLViewerFrame* FXMLViewer;
  TAudioPlayerFrame* FAudioPlayer = nullptr;
  TModelViewerFrame* FModelViewer = nullptr;
  bool FTreesPlaced = false;
  // The frame sets the trees' highlights itself (a rebuild, a change of package): no preview follows.
  int FSettingHighlights = 0;
  // The tree whose moved highlight waits for its rest, and the rest's timer (platform clock).
  QTreeWidget* FMovedTree = nullptr;
  std::unique_ptr<TTimer> FHighlightRest;

  // Hashes both string kinds, so that the archive tree looks paths up by view without copying them.
  struct TPathHash {
    using is_transparent = void;
    size_t operator()(std::string_view APath) const noexcept { return std::hash<std::string_view>()(APath); }
  };
  // Every item of the archive tree by its tag string: the path names one item, so a part already
  // there is found in constant time however many siblings it has (a package of 30,000 assets holds
  // them all in a handful of group folders), when the tree is built and when an import adds to it.
  std::unordered_map<std::string, QTreeWidgetItem*, TPathHash, std::equal_to<>> FArchiveItems;
};

class TVaultrixEditableFrame : public TVaultrixFrame {
  Q_OBJECT
public:
  // Creates the frame's own package manager.
  TVaultrixEditableFrame(TUIServices& AUI, QWidget* AParent);
  // Frees the manager and with it every package.
  ~TVaultrixEditableFrame() override;

  // Without a current package: the manager's first one, or a new empty package.
  TQuelmarAssetsPackage* GetPackage() override;
  // Only packages of the frame's own manager.
  void SetPackage(TQuelmarAssetsPackage* Value) override;

  // The menu roads. Opening or making a package closes the one open before, once the new one
  // stands: the manager holds only the package shown, and a closed package's models, pictures and
  // GPU buffers go with it.
  void OpenPackage(const std::string& AFilename);
  void NewPackage();
  void ClosePackage();
  void SavePackage();

protected:
  void ReopenPackage() override;

private:
  void FreePackage(TQuelmarAssetsPackage* APackage);

  std::unique_ptr<TQuelmarVaultrix> FOwnedManager;
};
