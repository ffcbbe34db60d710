// SPDX-License-Identifier: GPL-3.0-or-later
// The search result tree: group nodes at the top, modules under their group,
// the modules of a mastered group under their group master, double addresses
// under "Error modules". The window, vornctl and the tests share it; it also
// carries the load status of a download or upload and the identification
// marks, and is saved to and read from a saved search file (".cmp").
#pragma once

#include <QAbstractItemModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <vector>

#include "threads/LoadThreads.h"
#include "threads/SearchThreads.h"

enum TLoadOutcome : int { loNone, loOk, loFailed };

// The data of every node.
struct TVNodeRec {
  QString Caption;
  QString TypeId;
  QString PLCName;
  QString Item;
  QString Text;
  QString LoadStatus;
  qint32 Group = 0;    // group node: its group (-1 error group, new empty group)
  qint32 StnAddr = 0;  // group node: 0 (-1 new empty group)
  TNodeType NodeType = tNode;
  bool underQ58 = false;
  bool Identify = false;
  TLoadOutcome LoadResult = loNone;  // of the last load, for its colour and icon

  static TVNodeRec FromCfgRec(const TCfgRec& r);
};

enum TVSearchTreeStatus { tsWaiting, tsSearching, tsDownloading, tsUploading };

// Column captions and widths of the tree.
inline constexpr int SearchTreeColumns = 6;
inline constexpr int LoadColumn = 5;

class TSearchTreeModel;

// One node of the tree. Nodes are owned by their parent (top-level nodes by
// the model); the model's indexes point at them.
class TVNode {
 public:
  TVNodeRec Data;
  TVNode* Parent() const { return fParent; }
  int ChildCount() const { return int(fChildren.size()); }
  TVNode* Child(int i) const { return fChildren[size_t(i)].get(); }
  bool IsGroup() const { return Data.NodeType == tGroup; }
  bool IsModule() const { return Data.NodeType == tNode || Data.NodeType == tQ58Node; }

  // Kept by the model: change them only through its operations.
  TVNode* fParent = nullptr;  // null: a top-level node
  std::vector<std::unique_ptr<TVNode>> fChildren;
};

class TSearchTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  // Beyond the display texts: the image of column 0 (0..5, without the
  // expanded state: a group node answers 0, the view shows 1 when collapsed).
  enum { ImageIndexRole = Qt::UserRole + 1, NodeTypeRole, IdentifyRole, LoadResultRole };

  explicit TSearchTreeModel(QObject* parent = nullptr);
  ~TSearchTreeModel() override;

  // --- QAbstractItemModel ---
  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  Qt::DropActions supportedDropActions() const override;
  Qt::DropActions supportedDragActions() const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;
  // Column 0 ascending by the node comparison, whatever is asked.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  static QString ColumnCaption(int column);
  static int ColumnWidth(int column);
  static constexpr const char* MimeType = "application/x-vorn-search-nodes";

  // --- nodes ---
  TVNode* NodeOf(const QModelIndex& index) const;
  QModelIndex IndexOf(const TVNode* node, int column = 0) const;
  int TopCount() const { return int(fTop.size()); }
  TVNode* Top(int i) const { return fTop[size_t(i)].get(); }
  bool IsEmpty() const { return fTop.empty(); }
  // Every node in tree order (a node before its children).
  QList<TVNode*> AllNodes() const;
  // Only module and group-master nodes, in tree order.
  QList<TVNode*> Modules() const;

  // The caption of the group node of a group: "Error modules", "00", "Group:05".
  static QString GroupCaption(int group);
  // The sibling order: true when a comes before b.
  static bool Less(const TVNodeRec& a, const TVNodeRec& b);

  // Adds a module, group-master or error record under its parent (made when
  // missing); the row is inserted at its sorted place. Answers the node.
  TVNode* CreateNode(const TVNodeRec& Value);
  TVNode* GetGroup(const QString& SearchGroup) const;
  TVNode* GetGroup(int group) const { return GetGroup(GroupCaption(group)); }
  // The first node in tree order with that group and station (and type and
  // item when not empty).
  TVNode* FindNode(int Group, int StnAddr, const QString& sType = QString(),
                   const QString& sItem = QString()) const;
  // A top-level group node with empty texts, group and station -1.
  TVNode* CreateEmptyGroup();
  // Makes a childless group node the group node of Group; false when that
  // group has a node already or the node is not a childless group node.
  bool UpdateGroup(TVNode* GroupNode, int Group);
  // Brings a node in line with its record after its address changed. An
  // unnamed group node is deleted; answers the node, or null when deleted.
  TVNode* UpdateNode(TVNode* node);
  // Deletes the node and a group node it leaves without children.
  void DeleteNode(TVNode* node);
  // Moves node to be the first child of parent (a dropped module waiting
  // for a new station); the former parent goes when it is left empty.
  void MoveToFront(TVNode* node, TVNode* parent);
  void Clear();
  // Tell the views that a node's record changed.
  void NodeChanged(TVNode* node);

  // --- state ---
  TVSearchTreeStatus Status() const { return iStatus; }
  void StartSearch();
  void StopSearch();

  // The load display. selected: the selected nodes in tree order.
  void StartDownload(const QList<TVNode*>& selected);
  void StartUpload(const QList<TVNode*>& selected);
  // The current node's status emptied (the view shows the bar over it).
  void StartCurrentLoad();
  // cause: why the module failed (report 47); the module's Load column says
  // it, the modules not loaded after it get the status's own text.
  // readBackFailed: the module loaded but its read-back differs, which is
  // a failed load.
  void NextDownload(int status, const QString& cause = QString(), bool readBackFailed = false);
  void NextUpload(int status);
  // What the running download did so far (for its closing line).
  TDlSummary DownloadSummary() const;
  void StopLoad();
  TVNode* CurrentLoadNode() const { return CurLoadNode; }
  const QList<TVNode*>& LoadList() const { return fLoadList; }
  int LoadPosition() const { return iLoadPos; }
  void SetLoadStatus(TVNode* node, const QString& text);

  static QString DownloadStatusText(int status);
  static QString UploadStatusText(int status);

  // --- identification ---
  // Marks or unmarks a node (a group or master with its subtree), or every
  // node when node is null.
  void Identify(TVNode* node, bool on);
  const QList<TVNode*>& IdentifyList() const { return fIdentifyList; }

  // --- saved search file ---
  QByteArray SaveToStream() const;
  // Empties the tree, then reads it; on a fault the tree stays empty and
  // error holds the message.
  bool LoadFromStream(const QByteArray& data, QString* error = nullptr);
  bool SaveToFile(const QString& fileName, QString* error = nullptr) const;
  bool LoadFromFile(const QString& fileName, QString* error = nullptr);

  static constexpr const char* ErrNotEnoughData = "Unable to load tree structure, not enough data available.";
  static constexpr const char* ErrWrongFormat = "Unable to load tree structure, the format is wrong.";
  static constexpr const char* ErrUnknownVersion = "Unable to load tree structure, the version is unknown.";

 signals:
  // A load status text was set on a node (the view widens the Load column
  // and expands the parent).
  void loadStatusSet(const QModelIndex& index);
  // A node was added under a parent that the view should expand.
  void expandRequested(const QModelIndex& index);

 private:
  std::vector<std::unique_ptr<TVNode>>& ChildrenOf(TVNode* parent);
  const std::vector<std::unique_ptr<TVNode>>& ChildrenOf(const TVNode* parent) const;
  int SortedRow(TVNode* parent, const TVNodeRec& rec) const;
  TVNode* Insert(TVNode* parent, int row, std::unique_ptr<TVNode> node);
  std::unique_ptr<TVNode> Take(TVNode* node);
  TVNode* EnsureGroup(int group);
  void Forget(TVNode* node);
  void Rehash();
  void SortChildren(TVNode* parent);
  void WriteLoad(int status, bool download, const QString& cause = QString(), bool readBackFailed = false);
  void MarkTree(TVNode* node, bool on);
  void Mark(TVNode* node, bool on);

  std::vector<std::unique_ptr<TVNode>> fTop;
  // Group nodes by caption and masters by station (the first in tree order).
  QHash<QString, TVNode*> fGroups;
  QHash<int, TVNode*> fMasters;

  TVSearchTreeStatus iStatus = tsWaiting;
  TVNode* CurLoadNode = nullptr;
  QList<TVNode*> fLoadList;  // the selected nodes of the running load
  int iLoadPos = -1;
  QList<TVNode*> fIdentifyList;
};
