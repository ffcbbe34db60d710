// SPDX-License-Identifier: GPL-3.0-or-later
#include "SearchTreeModel.h"

#include <QFile>
#include <QMimeData>
#include <algorithm>

#include "common/SafeFile.h"

// Builds, orders, marks and saves the tree of found modules and exposes it to Qt views. CreateNode
// hangs each record under a group, a master or the error group, using fGroups and fMasters as
// lookup tables, and Insert and Take make the single-row changes with the signals Qt needs. The
// load list, the identify list and both tables hold plain pointers to nodes owned elsewhere, so
// Forget must run before a node is destroyed. A load runs as StartDownload or StartUpload, then
// NextDownload or NextUpload once per module, then StopLoad. Files are written by Chunk and read
// back by ReadChunk through the bounds-checked TReader.
TVNodeRec TVNodeRec::FromCfgRec(const TCfgRec& r) {
  // LoadStatus, Identify and LoadResult have no source in the search record and keep their
  // defaults: no text, unmarked, not loaded.
  TVNodeRec n;
  n.Caption = r.Caption.str();
  n.TypeId = r.TypeId.str();
  n.PLCName = r.PLCName.str();
  n.Item = r.Item.str();
  n.Text = r.Text.str();
  n.Group = r.Group;
  n.StnAddr = r.StnAddr;
  n.NodeType = r.NodeType;
  n.underQ58 = r.underQ58;
  return n;
}

// --- model basics -----------------------------------------------------------

TSearchTreeModel::TSearchTreeModel(QObject* parent) : QAbstractItemModel(parent) {}
TSearchTreeModel::~TSearchTreeModel() = default;

// A null parent stands for the invisible root, so callers treat top-level nodes and deeper ones
// alike.
std::vector<std::unique_ptr<TVNode>>& TSearchTreeModel::ChildrenOf(TVNode* parent) {
  return parent ? parent->fChildren : fTop;
}
const std::vector<std::unique_ptr<TVNode>>& TSearchTreeModel::ChildrenOf(const TVNode* parent) const {
  return parent ? parent->fChildren : fTop;
}

static int RowIn(const std::vector<std::unique_ptr<TVNode>>& list, const TVNode* node) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].get() == node) return int(i);
  return -1;
}

// The internal pointer is trusted to be a TVNode only when the index belongs to this model; an
// index of another model, such as a proxy, gives null.
TVNode* TSearchTreeModel::NodeOf(const QModelIndex& index) const {
  return index.isValid() && index.model() == this ? static_cast<TVNode*>(index.internalPointer()) : nullptr;
}

// The row is not stored in the node but searched among its siblings, so it is right after every
// insert or sort, at a cost that grows with the number of siblings.
QModelIndex TSearchTreeModel::IndexOf(const TVNode* node, int column) const {
  if (!node) return {};
  const int row = RowIn(ChildrenOf(node->fParent), node);
  return row < 0 ? QModelIndex() : createIndex(row, column, const_cast<TVNode*>(node));
}

QModelIndex TSearchTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column < 0 || column >= SearchTreeColumns || row < 0) return {};
  const auto& list = ChildrenOf(NodeOf(parent));
  // NodeOf answers null both for the root and for a foreign index. Without this test a foreign
  // parent would appear to have the top-level nodes as children.
  if (parent.isValid() && !NodeOf(parent)) return {};
  if (size_t(row) >= list.size()) return {};
  return createIndex(row, column, list[size_t(row)].get());
}

QModelIndex TSearchTreeModel::parent(const QModelIndex& child) const {
  const TVNode* n = NodeOf(child);
  return n ? IndexOf(n->fParent) : QModelIndex();
}

int TSearchTreeModel::rowCount(const QModelIndex& parent) const {
  // By Qt's convention only column 0 has children; the other cells of a row answer 0.
  if (parent.isValid() && parent.column() != 0) return 0;
  return int(ChildrenOf(NodeOf(parent)).size());
}

int TSearchTreeModel::columnCount(const QModelIndex&) const {
  return SearchTreeColumns;
}

QString TSearchTreeModel::ColumnCaption(int column) {
  static const char* const caps[SearchTreeColumns] = {"Group:", "Type", "PLC name", "Item", "Text", "Load"};
  return column >= 0 && column < SearchTreeColumns ? QString::fromLatin1(caps[column]) : QString();
}

int TSearchTreeModel::ColumnWidth(int column) {
  return column == 0 ? 100 : 120;
}

QVariant TSearchTreeModel::data(const QModelIndex& index, int role) const {
  const TVNode* n = NodeOf(index);
  if (!n) return {};
  const TVNodeRec& d = n->Data;
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      switch (index.column()) {
        case 0:
          return d.Caption;
        case 1:
          return d.TypeId;
        case 2:
          return d.PLCName;
        case 3:
          return d.Item;
        case 4:
          return d.Text;
        case 5:
          return d.LoadStatus;
      }
      return {};
    // Marking adds 2 to the image of a module: 2 becomes 4, and 3 becomes 5 for a master. Error
    // nodes fall into the last case and stay at 2, because Mark passes them over.
    case ImageIndexRole:
      if (index.column() != 0) return {};
      if (d.NodeType == tGroup) return 0;
      if (d.NodeType == tQ58Node) return d.Identify ? 5 : 3;
      return d.Identify ? 4 : 2;
    case NodeTypeRole:
      return int(d.NodeType);
    case IdentifyRole:
      return d.Identify;
    case LoadResultRole:
      return index.column() == LoadColumn ? int(d.LoadResult) : int(loNone);
    case Qt::ToolTipRole:
      // The whole text of a cell that may be cut.
      if (index.column() > 0) return data(index, Qt::DisplayRole);
      return {};
  }
  return {};
}

QVariant TSearchTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return ColumnCaption(section);
  return {};
}

Qt::ItemFlags TSearchTreeModel::flags(const QModelIndex& index) const {
  const TVNode* n = NodeOf(index);
  // The empty area of the view counts as droppable here, but canDropMimeData still refuses it
  // because the root is not a group node.
  if (!n) return Qt::ItemIsDropEnabled;
  Qt::ItemFlags f = Qt::ItemIsEnabled;
  const TVNodeRec& d = n->Data;
  // Only modules and masters stay selected.
  if (n->IsModule()) f |= Qt::ItemIsSelectable;
  // A group can be renamed only while it has no children, which is also what UpdateGroup demands.
  const bool editable = !(d.NodeType == tErrorNode || (d.NodeType == tGroup && n->ChildCount() > 0));
  const int c = index.column();
  if (editable && (c == 0 || c == 3 || c == 4)) f |= Qt::ItemIsEditable;
  // Modules below a master cannot be dragged; neither can masters, groups or error nodes.
  if (d.NodeType == tNode && !d.underQ58) f |= Qt::ItemIsDragEnabled;
  if (d.NodeType == tGroup) f |= Qt::ItemIsDropEnabled;
  return f;
}

Qt::DropActions TSearchTreeModel::supportedDropActions() const {
  return Qt::MoveAction;
}
Qt::DropActions TSearchTreeModel::supportedDragActions() const {
  return Qt::MoveAction;
}
QStringList TSearchTreeModel::mimeTypes() const {
  return {QString::fromLatin1(MimeType)};
}
QMimeData* TSearchTreeModel::mimeData(const QModelIndexList&) const {
  // The dragged nodes are the view's selection; the data only marks the drag.
  auto* m = new QMimeData;
  m->setData(QString::fromLatin1(MimeType), QByteArray("nodes"));
  return m;
}
bool TSearchTreeModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                       const QModelIndex& parent) const {
  const TVNode* n = NodeOf(parent);
  return data && data->hasFormat(QString::fromLatin1(MimeType)) && n && n->IsGroup();
}
bool TSearchTreeModel::dropMimeData(const QMimeData*, Qt::DropAction, int, int, const QModelIndex&) {
  // The window moves the nodes on the bus; the drop itself changes nothing.
  return false;
}

// --- order ------------------------------------------------------------------

bool TSearchTreeModel::Less(const TVNodeRec& a, const TVNodeRec& b) {
  // Equal groups are settled first, so two records of group -1 compare by station and neither
  // branch below can call each less than the other. Example: an empty group (-1, station -1) comes
  // first, then the error group (-1, station 0), then groups 0 and 5.
  if (a.Group == b.Group) return a.StnAddr < b.StnAddr;
  if (a.Group == -1) return true;
  if (b.Group == -1) return false;
  return a.Group < b.Group;
}

// The binary search relies on the siblings already being in Less order. MoveToFront can break that
// order, and it holds again after sort().
int TSearchTreeModel::SortedRow(TVNode* parent, const TVNodeRec& rec) const {
  const auto& list = ChildrenOf(parent);
  // After the equal ones: the order of a stable sort of the appended node.
  auto it = std::upper_bound(list.begin(), list.end(), rec,
                             [](const TVNodeRec& r, const auto& n) { return Less(r, n->Data); });
  return int(it - list.begin());
}

// Only the owning pointers are swapped around, the nodes stay at their addresses. That keeps the
// pointers in the hashes, the lists and the model indexes good through a sort.
void TSearchTreeModel::SortChildren(TVNode* parent) {
  auto& list = ChildrenOf(parent);
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return Less(a->Data, b->Data); });
  for (auto& c : list) SortChildren(c.get());
}

// Both arguments are ignored. Persistent indexes must be remapped between the two layout signals,
// or selections and expanded rows would point at the wrong places.
void TSearchTreeModel::sort(int, Qt::SortOrder) {
  emit layoutAboutToBeChanged();
  SortChildren(nullptr);
  // Only the rows that moved: the others' persistent indexes stay valid.
  const QModelIndexList persistent = persistentIndexList();
  QModelIndexList pFrom, pTo;
  for (const QModelIndex& p : persistent) {
    const TVNode* n = NodeOf(p);
    // The stored index still has the old row but its pointer leads to the node, so IndexOf finds
    // the new row from the sorted siblings.
    const QModelIndex now = IndexOf(n, p.column());
    if (now != p) {
      pFrom << p;
      pTo << now;
    }
  }
  changePersistentIndexList(pFrom, pTo);
  emit layoutChanged();
}

// --- building ---------------------------------------------------------------

QString TSearchTreeModel::GroupCaption(int group) {
  if (group == -1) return QStringLiteral("Error modules");
  if (group == 0) return QStringLiteral("00");
  // The number is padded to at least two digits: 5 gives "Group:05" and 123 gives "Group:123". The
  // text is also the key in fGroups, so changing it changes the lookup.
  return QStringLiteral("Group:%1").arg(group, 2, 10, QLatin1Char('0'));
}

// Takes ownership of the node and answers a plain pointer to it. The parent's index and the row
// are announced before the list changes, as Qt requires.
TVNode* TSearchTreeModel::Insert(TVNode* parent, int row, std::unique_ptr<TVNode> node) {
  auto& list = ChildrenOf(parent);
  row = std::clamp(row, 0, int(list.size()));
  beginInsertRows(IndexOf(parent), row, row);
  node->fParent = parent;
  TVNode* n = node.get();
  list.insert(list.begin() + row, std::move(node));
  endInsertRows();
  return n;
}

// Detaches a node with its whole subtree and hands ownership to the caller; dropping the result
// destroys them all. The hashes and lists are left untouched, which suits a move, since the node
// lives on. Answers null when the node is not found among its siblings.
std::unique_ptr<TVNode> TSearchTreeModel::Take(TVNode* node) {
  auto& list = ChildrenOf(node->fParent);
  const int row = RowIn(list, node);
  if (row < 0) return nullptr;
  beginRemoveRows(IndexOf(node->fParent), row, row);
  std::unique_ptr<TVNode> owned = std::move(list[size_t(row)]);
  list.erase(list.begin() + row);
  endRemoveRows();
  owned->fParent = nullptr;
  return owned;
}

TVNode* TSearchTreeModel::EnsureGroup(int group) {
  const QString cap = GroupCaption(group);
  if (TVNode* g = fGroups.value(cap)) return g;
  auto node = std::make_unique<TVNode>();
  node->Data.Caption = cap;
  node->Data.Group = group;
  node->Data.StnAddr = 0;
  node->Data.NodeType = tGroup;
  // The place is worked out before the node is moved into Insert, because the record is needed for
  // the comparison.
  const int row = SortedRow(nullptr, node->Data);
  TVNode* g = Insert(nullptr, row, std::move(node));
  fGroups.insert(cap, g);
  return g;
}

// The parent is chosen in this order: the error group for error nodes, then a master, then the
// plain group. Masters are looked up by comparing their station with the record's group: with a
// master at station 7, a module of group 7 goes below it, without one it goes into "Group:07".
// Modules already placed are not moved when a master arrives, so the master has to be created
// before its modules.
TVNode* TSearchTreeModel::CreateNode(const TVNodeRec& Value) {
  TVNodeRec rec = Value;
  // A new node is not in fIdentifyList, so a mark copied from the caller's record would disagree
  // with the list.
  rec.Identify = false;
  TVNode* parent = nullptr;
  if (rec.NodeType == tErrorNode) {
    parent = EnsureGroup(-1);
  } else if (TVNode* master = fMasters.value(rec.Group)) {
    rec.underQ58 = true;
    parent = master;
  } else {
    parent = EnsureGroup(rec.Group);
  }
  auto node = std::make_unique<TVNode>();
  node->Data = rec;
  TVNode* n = Insert(parent, SortedRow(parent, rec), std::move(node));
  // The first master of a station keeps the entry; a later one with the same station gets a node
  // but no modules. Rehash follows the same rule.
  if (rec.NodeType == tQ58Node && !fMasters.contains(rec.StnAddr)) fMasters.insert(rec.StnAddr, n);
  emit expandRequested(IndexOf(parent));
  emit expandRequested(IndexOf(n));
  return n;
}

TVNode* TSearchTreeModel::GetGroup(const QString& SearchGroup) const {
  if (TVNode* g = fGroups.value(SearchGroup)) return g;
  // New groups that were named by hand and anything read from a file.
  for (const auto& t : fTop)
    if (t->Data.Caption == SearchGroup) return t.get();
  return nullptr;
}

static void Walk(const std::vector<std::unique_ptr<TVNode>>& list, QList<TVNode*>& out) {
  for (const auto& n : list) {
    out << n.get();
    Walk(n->fChildren, out);
  }
}

// The answer is a snapshot of borrowed pointers; deleting a node leaves its pointer in a list
// fetched earlier.
QList<TVNode*> TSearchTreeModel::AllNodes() const {
  QList<TVNode*> out;
  Walk(fTop, out);
  return out;
}

QList<TVNode*> TSearchTreeModel::Modules() const {
  QList<TVNode*> out;
  for (TVNode* n : AllNodes())
    if (n->IsModule()) out << n;
  return out;
}

TVNode* TSearchTreeModel::FindNode(int Group, int StnAddr, const QString& sType, const QString& sItem) const {
  for (TVNode* n : AllNodes()) {
    const TVNodeRec& d = n->Data;
    if (d.Group != Group || d.StnAddr != StnAddr) continue;
    if (!sType.isEmpty() && d.TypeId != sType) continue;
    if (!sItem.isEmpty() && d.Item != sItem) continue;
    return n;
  }
  return nullptr;
}

// The node has no caption and therefore no entry in fGroups. UpdateGroup gives it a number and
// registers it, while UpdateNode deletes it if it is still unnamed.
TVNode* TSearchTreeModel::CreateEmptyGroup() {
  auto node = std::make_unique<TVNode>();
  node->Data.Group = -1;
  node->Data.StnAddr = -1;
  node->Data.NodeType = tGroup;
  const int row = SortedRow(nullptr, node->Data);
  return Insert(nullptr, row, std::move(node));
}

bool TSearchTreeModel::UpdateGroup(TVNode* GroupNode, int Group) {
  // This also refuses a node that already is the group node of that number, since the lookup then
  // finds the node itself.
  if (GetGroup(Group)) return false;
  if (!GroupNode || !GroupNode->IsGroup() || GroupNode->ChildCount() > 0) return false;
  // The table is keyed by caption, so the old key has to go before the caption changes, or the old
  // name would still lead here.
  for (const QString& k : fGroups.keys(GroupNode)) fGroups.remove(k);
  TVNodeRec& d = GroupNode->Data;
  d = TVNodeRec();
  d.Caption = GroupCaption(Group);
  d.Group = Group;
  d.StnAddr = 0;
  d.NodeType = tGroup;
  fGroups.insert(d.Caption, GroupNode);
  NodeChanged(GroupNode);
  sort(0);
  return true;
}

// Modules outside a master are moved to the group their record names, which is created when
// missing; masters and modules below a master keep their parent. The caption is rebuilt from the
// station, so station 7 shows as "07".
TVNode* TSearchTreeModel::UpdateNode(TVNode* node) {
  if (!node) return nullptr;
  TVNodeRec& d = node->Data;
  if (d.NodeType == tGroup) {
    if (d.Caption.isEmpty()) {
      DeleteNode(node);
      return nullptr;
    }
    return node;
  }
  if (d.NodeType == tErrorNode) return node;
  d.Caption = QStringLiteral("%1").arg(d.StnAddr, 2, 10, QLatin1Char('0'));
  if (!(d.underQ58 || d.NodeType == tQ58Node)) {
    TVNode* target = EnsureGroup(d.Group);
    TVNode* former = node->fParent;
    if (former != target) {
      // The node object itself stays in place while its ownership passes from one parent to the
      // other, so the reference d and the entries in the load and identify lists remain usable.
      std::unique_ptr<TVNode> owned = Take(node);
      // Appending is enough here, because sort() below brings the node to its place.
      Insert(target, target->ChildCount(), std::move(owned));
      emit expandRequested(IndexOf(target));
      if (former && former->ChildCount() == 0) DeleteNode(former);
    }
  }
  NodeChanged(node);
  sort(0);
  return node;
}

// Removes the node and all its descendants from every table and list that holds plain pointers. It
// has to run while the subtree still exists, as it walks the children.
void TSearchTreeModel::Forget(TVNode* node) {
  QList<TVNode*> gone;
  gone << node;
  Walk(node->fChildren, gone);
  for (TVNode* n : gone) {
    for (const QString& k : fGroups.keys(n)) fGroups.remove(k);
    for (int k : fMasters.keys(n)) fMasters.remove(k);
    fIdentifyList.removeAll(n);
    const qsizetype at = fLoadList.indexOf(n);
    if (at >= 0) {
      // Keeps the position on the same module when an earlier one goes. If the current one goes,
      // the position steps back so that the next advance meets its successor: at position 1 of
      // three, removing entry 1 gives 0, and the advance to 1 finds the former entry 2.
      if (at <= iLoadPos) --iLoadPos;
      fLoadList.removeAt(at);
    }
    if (CurLoadNode == n) CurLoadNode = nullptr;
  }
}

void TSearchTreeModel::DeleteNode(TVNode* node) {
  if (!node) return;
  TVNode* parent = node->fParent;
  // Forget comes first because the result of Take is dropped at once, which frees the node and its
  // children.
  Forget(node);
  Take(node);
  // Only a group node is removed when it runs empty; a master is a module in its own right and
  // stays.
  if (!fTop.empty() && parent && parent->IsGroup() && parent->ChildCount() == 0) {
    Forget(parent);
    Take(parent);
  }
}

// The record is not touched, so the node still carries its former group and station until the
// caller changes them and calls UpdateNode.
void TSearchTreeModel::MoveToFront(TVNode* node, TVNode* parent) {
  if (!node || !parent || node->fParent == parent) return;
  TVNode* former = node->fParent;
  std::unique_ptr<TVNode> owned = Take(node);
  if (!owned) return;
  Insert(parent, 0, std::move(owned));
  emit expandRequested(IndexOf(parent));
  if (former && former->IsGroup() && former->ChildCount() == 0) DeleteNode(former);
}

// The status is not reset. The pointers are cleared within the same reset as the nodes, so no view
// is told of the new state while a list still points at freed nodes.
void TSearchTreeModel::Clear() {
  beginResetModel();
  fTop.clear();
  fGroups.clear();
  fMasters.clear();
  fIdentifyList.clear();
  fLoadList.clear();
  iLoadPos = -1;
  CurLoadNode = nullptr;
  endResetModel();
}

void TSearchTreeModel::NodeChanged(TVNode* node) {
  const QModelIndex a = IndexOf(node, 0);
  if (a.isValid()) emit dataChanged(a, IndexOf(node, SearchTreeColumns - 1));
}

// Rebuilds both lookup tables from the tree, for nodes that were not added through CreateNode.
// Group nodes without a caption are left out, and the first holder of a key wins.
void TSearchTreeModel::Rehash() {
  fGroups.clear();
  fMasters.clear();
  for (const auto& t : fTop)
    if (t->IsGroup() && !t->Data.Caption.isEmpty() && !fGroups.contains(t->Data.Caption))
      fGroups.insert(t->Data.Caption, t.get());
  for (TVNode* n : AllNodes())
    if (n->Data.NodeType == tQ58Node && !fMasters.contains(n->Data.StnAddr))
      fMasters.insert(n->Data.StnAddr, n);
}

// --- state and the load display ---------------------------------------------

void TSearchTreeModel::StartSearch() {
  iStatus = tsSearching;
  fIdentifyList.clear();
}

void TSearchTreeModel::StopSearch() {
  iStatus = tsWaiting;
}

void TSearchTreeModel::SetLoadStatus(TVNode* node, const QString& text) {
  if (!node) return;
  node->Data.LoadStatus = text;
  NodeChanged(node);
  // Sent after the data change, so a view that measures the column on this signal already reads
  // the new text.
  emit loadStatusSet(IndexOf(node, LoadColumn));
}

// The last three parameters refer to the model's own load list, position and current node. With
// nothing selected they become empty, -1 and null. Results of an earlier load are cleared here,
// which DownloadSummary depends on.
static void StartLoad(TSearchTreeModel& m, const QList<TVNode*>& selected, const QString& waiting,
                      QList<TVNode*>& list, int& pos, TVNode*& cur) {
  list = selected;
  pos = list.isEmpty() ? -1 : 0;
  cur = list.isEmpty() ? nullptr : list.first();
  for (TVNode* n : list) {
    n->Data.LoadResult = loNone;
    m.SetLoadStatus(n, waiting);
  }
}

void TSearchTreeModel::StartDownload(const QList<TVNode*>& selected) {
  iStatus = tsDownloading;
  StartLoad(*this, selected, QStringLiteral("Waiting to download"), fLoadList, iLoadPos, CurLoadNode);
}

void TSearchTreeModel::StartUpload(const QList<TVNode*>& selected) {
  iStatus = tsUploading;
  StartLoad(*this, selected, QStringLiteral("Waiting to Upload"), fLoadList, iLoadPos, CurLoadNode);
}

void TSearchTreeModel::StartCurrentLoad() {
  if (CurLoadNode) SetLoadStatus(CurLoadNode, QString());
}

// A status outside the list gives an empty text, which WriteLoad takes as nothing to report. -1
// and -2 read the same but differ in WriteLoad: only -1 is passed on to the modules that follow.
QString TSearchTreeModel::DownloadStatusText(int status) {
  switch (status) {
    case 1:
      return QStringLiteral("Download success");
    case 0:
      return QStringLiteral("Download failed");
    case -1:
    case -2:
      return QStringLiteral("Download aborted");
    case -3:
      return QStringLiteral("Module is silent");
    case -4:
      return QStringLiteral("File does not exists");
    case -5:
      return QStringLiteral("Wrong File type");
  }
  return {};
}

QString TSearchTreeModel::UploadStatusText(int status) {
  switch (status) {
    case 1:
      return QStringLiteral("Upload success");
    case 0:
      return QStringLiteral("Upload failed");
    case -1:
    case -2:
      return QStringLiteral("Upload aborted");
    case -3:
      return QStringLiteral("Module is silent");
  }
  return {};
}

// Writes the outcome to the current module and, for some statuses, the plain text to all modules
// after it. The position is not moved here; NextDownload and NextUpload do that afterwards.
void TSearchTreeModel::WriteLoad(int status, bool download, const QString& cause, bool readBackFailed) {
  const QString text = download ? DownloadStatusText(status) : UploadStatusText(status);
  if (text.isEmpty()) return;
  // These outcomes are shown on the remaining modules too. A silent module (-3) concerns only
  // itself in a download, but is passed on in an upload.
  const bool following =
      download ? (status == 0 || status == -1 || status == -4 || status == -5) : status == -3;
  if (CurLoadNode) {
    // After a download that loaded, the text is its read-back (when asked
    // for); a read-back that differs says so first.
    QString shown = text;
    // With a cause, success reads "Download success; cause", or just the cause when the read-back
    // failed. An abort keeps its text and adds the cause, and other statuses read "Download
    // failed: cause".
    if (!cause.isEmpty()) {
      if (status == 1)
        shown = readBackFailed ? cause : text + QStringLiteral("; ") + cause;
      else if (status == -1 || status == -2)
        shown = text + QStringLiteral("; ") + cause;
      else
        shown = QStringLiteral("Download failed: ") + cause;
    }
    CurLoadNode->Data.LoadResult = status == 1 && !readBackFailed ? loOk : loFailed;
    SetLoadStatus(CurLoadNode, shown);
  }
  // Only the text is set on the later modules. Their LoadResult stays loNone, so DownloadSummary
  // counts them as not loaded rather than failed.
  if (following)
    for (qsizetype i = qMax(iLoadPos, -1) + 1; i < fLoadList.size(); ++i) SetLoadStatus(fLoadList[i], text);
}

void TSearchTreeModel::NextDownload(int status, const QString& cause, bool readBackFailed) {
  WriteLoad(status, true, cause, readBackFailed);
  ++iLoadPos;
  // Past the last module the current node becomes null, which marks the end of the list.
  CurLoadNode = iLoadPos >= 0 && iLoadPos < fLoadList.size() ? fLoadList[iLoadPos] : nullptr;
}

// Reads the load list, so it has to be called before StopLoad empties it. A failed module of group
// 5, station 7 is listed as "05.07: Module is silent", with the text from its Load column.
TDlSummary TSearchTreeModel::DownloadSummary() const {
  TDlSummary s;
  for (qsizetype i = 0; i < fLoadList.size(); ++i) {
    const TVNodeRec& d = fLoadList[i]->Data;
    if (d.LoadResult == loNone) {
      ++s.NotLoaded;
    } else if (d.LoadResult == loOk) {
      ++s.Loaded;
    } else {
      ++s.Failed;
      s.Failures << QStringLiteral("%1.%2: %3")
                        .arg(QString::number(d.Group).rightJustified(2, QLatin1Char('0')),
                             QString::number(d.StnAddr).rightJustified(2, QLatin1Char('0')), d.LoadStatus);
    }
  }
  return s;
}

void TSearchTreeModel::NextUpload(int status) {
  iStatus = tsWaiting;
  const QString text = UploadStatusText(status);
  // An unknown status still returns the model to waiting, but the position and the current module
  // stay as they are.
  if (text.isEmpty()) return;
  WriteLoad(status, false);
  ++iLoadPos;
  CurLoadNode = iLoadPos >= 0 && iLoadPos < fLoadList.size() ? fLoadList[iLoadPos] : nullptr;
}

// Only the bookkeeping is dropped; the texts and results on the nodes remain visible.
void TSearchTreeModel::StopLoad() {
  iStatus = tsWaiting;
  CurLoadNode = nullptr;
  fLoadList.clear();
  iLoadPos = -1;
}

// --- identification ---------------------------------------------------------

void TSearchTreeModel::Mark(TVNode* n, bool on) {
  if (n->Data.NodeType == tErrorNode) return;
  if (n->Data.Identify != on) {
    n->Data.Identify = on;
    NodeChanged(n);
  }
  if (!n->IsModule()) return;
  // The list is checked separately from the flag, since StartSearch empties the list without
  // touching the flags. Groups carry the flag for their image but never enter the list.
  if (on && !fIdentifyList.contains(n)) fIdentifyList << n;
  if (!on) fIdentifyList.removeAll(n);
}

void TSearchTreeModel::MarkTree(TVNode* node, bool on) {
  Mark(node, on);
  for (const auto& c : node->fChildren) MarkTree(c.get(), on);
}

void TSearchTreeModel::Identify(TVNode* node, bool on) {
  if (!node) {
    for (const auto& t : fTop) MarkTree(t.get(), on);
    return;
  }
  // A plain module is marked alone, a group or master together with everything below it.
  switch (node->Data.NodeType) {
    case tNode:
      Mark(node, on);
      break;
    case tGroup:
    case tQ58Node:
      MarkTree(node, on);
      break;
    case tErrorNode:
      break;
  }
}

// --- the saved search file --------------------------------------------------
//
// The identification, the number of top-level nodes and one chunk per node:
// chunk 1 holding the base chunk 2 (child count, row height, state bits,
// alignment, check state and type, reserved), the child chunks, and the user
// chunk 4 with the node record. Little-endian; texts are UTF-16 code units
// after a 32-bit count.

namespace {

constexpr char16_t Magic[6] = {0x2045, u'V', u'T', 0x0002, u' ', 0x2046};
// Limits the recursion of ReadChunk, so that deeply nested data cannot use up the stack. Top-level
// nodes count as depth 0.
constexpr int MaxDepth = 64;
constexpr quint32 RowHeight = 18;

// The lowest byte goes first: 18 is written as the bytes 18, 0, 0, 0. Negative groups and stations
// pass through as unsigned values and get their sign back when read.
void PutU32(QByteArray& b, quint32 v) {
  for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
}
void PutU16(QByteArray& b, quint16 v) {
  b.append(char(v & 0xFF));
  b.append(char(v >> 8));
}
void PutText(QByteArray& b, const QString& s) {
  PutU32(b, quint32(s.size()));
  for (QChar c : s) PutU16(b, c.unicode());
}

// ReadChunk reads the fields in exactly this order. Identify and LoadResult are not saved and come
// back as defaults. The part after the six texts is 10 bytes: two numbers of 4 and two single
// bytes.
QByteArray Record(const TVNodeRec& d) {
  QByteArray b;
  PutText(b, d.Caption);
  PutText(b, d.TypeId);
  PutText(b, d.PLCName);
  PutText(b, d.Item);
  PutText(b, d.Text);
  PutText(b, d.LoadStatus);
  PutU32(b, quint32(d.Group));
  PutU32(b, quint32(d.StnAddr));
  b.append(char(d.NodeType));
  b.append(char(d.underQ58 ? 1 : 0));
  return b;
}

// Sizes precede contents, so each part is built first and measured afterwards. The base fields
// take 4+4+2+1+1+1+4 = 17 bytes. A childless node with empty texts has a 34-byte record, a body of
// 8+17+8+34 = 67 bytes and 75 bytes in all.
QByteArray Chunk(const TVNode* n) {
  QByteArray children;
  for (int i = 0; i < n->ChildCount(); ++i) children += Chunk(n->Child(i));
  QByteArray base;
  PutU32(base, quint32(n->ChildCount()));
  PutU32(base, RowHeight);
  PutU16(base, 0);       // state bits
  base.append(char(0));  // alignment
  base.append(char(0));  // check state
  base.append(char(0));  // check type
  PutU32(base, 0);       // reserved
  const QByteArray rec = Record(n->Data);
  QByteArray body;
  PutU32(body, 2);
  // The size of chunk 2 covers the base fields and all child chunks together.
  PutU32(body, quint32(base.size() + children.size()));
  body += base;
  body += children;
  PutU32(body, 4);
  PutU32(body, quint32(rec.size()));
  body += rec;
  QByteArray out;
  PutU32(out, 1);
  PutU32(out, quint32(body.size()));
  return out + body;
}

enum class TReadError { None, NotEnough, Format, Version };

// Reads numbers and texts with a sticky error: after the first failure every read answers zero or
// empty and the position stands still. Callers may thus read several fields and test err once. The
// bytes are held by reference and must outlive the reader.
class TReader {
 public:
  explicit TReader(const QByteArray& d) : data(d) {}
  const QByteArray& data;
  qsizetype pos = 0;
  TReadError err = TReadError::None;

  qsizetype Left() const { return data.size() - pos; }
  bool Need(qsizetype n) {
    if (err != TReadError::None) return false;
    // A 32-bit size can turn negative where qsizetype has 32 bits, hence the test for n below 0.
    if (n < 0 || Left() < n) {
      err = TReadError::NotEnough;
      return false;
    }
    return true;
  }
  quint32 U32() {
    if (!Need(4)) return 0;
    quint32 v = 0;
    for (int i = 0; i < 4; ++i) v |= quint32(quint8(data[pos + i])) << (8 * i);
    pos += 4;
    return v;
  }
  quint16 U16() {
    if (!Need(2)) return 0;
    const quint16 v = quint16(quint8(data[pos]) | (quint8(data[pos + 1]) << 8));
    pos += 2;
    return v;
  }
  quint8 U8() {
    if (!Need(1)) return 0;
    return quint8(data[pos++]);
  }
  QString Text(qsizetype end) {
    const quint32 n = U32();
    if (err != TReadError::None) return {};
    // Checked before the string is allocated, so a huge count costs no memory, and computed in 64
    // bits so that doubling cannot overflow. A text of 5 units needs 10 bytes: with 6 left in the
    // record it is a format error if the data goes on far enough, otherwise too little data.
    if (qint64(n) * 2 > end - pos) {
      err = pos + qint64(n) * 2 > data.size() ? TReadError::NotEnough : TReadError::Format;
      return {};
    }
    QString s(qsizetype(n), Qt::Uninitialized);
    for (quint32 i = 0; i < n; ++i) s[qsizetype(i)] = QChar(U16());
    return s;
  }
  void Fail(TReadError e) {
    // The first error is kept. When a read ran out of data and gave 0, the format complaint that
    // follows does not hide the real cause.
    if (err == TReadError::None) err = e;
  }
};

// Reads one node chunk (and its children) into a new node.
std::unique_ptr<TVNode> ReadChunk(TReader& r, int depth, auto& adopt) {
  if (depth > MaxDepth) {
    r.Fail(TReadError::Format);
    return nullptr;
  }
  if (r.U32() != 1) {
    r.Fail(TReadError::Format);
    return nullptr;
  }
  const quint32 size = r.U32();
  if (!r.Need(qsizetype(size))) return nullptr;
  // Every later size in this node is measured against this end, not just against the end of the
  // data.
  const qsizetype end = r.pos + qsizetype(size);
  if (r.U32() != 2) {
    r.Fail(TReadError::Format);
    return nullptr;
  }
  const quint32 baseSize = r.U32();
  // 17 is the length of the base fields that Chunk writes; a smaller size could not hold them.
  if (baseSize < 17 || qint64(baseSize) > end - r.pos) {
    r.Fail(TReadError::Format);
    return nullptr;
  }
  const quint32 childCount = r.U32();
  r.U32();  // row height
  r.U16();  // state bits
  r.U8();   // alignment
  r.U8();   // check state
  r.U8();   // check type
  r.U32();  // reserved
  auto node = std::make_unique<TVNode>();
  // The count comes from the file, so the loop also stops at the first error or at the end of the
  // chunk, however large the count is.
  for (quint32 i = 0; i < childCount && r.err == TReadError::None; ++i) {
    if (r.pos >= end) {
      r.Fail(TReadError::Format);
      break;
    }
    std::unique_ptr<TVNode> child = ReadChunk(r, depth + 1, adopt);
    if (child) adopt(node.get(), std::move(child));
  }
  // Leaving here frees the node together with the children it has already adopted.
  if (r.err != TReadError::None) return nullptr;
  if (r.U32() != 4) {
    r.Fail(TReadError::Format);
    return nullptr;
  }
  const quint32 recSize = r.U32();
  if (r.err != TReadError::None) return nullptr;
  if (qint64(recSize) > end - r.pos) {
    r.Fail(TReadError::Format);
    return nullptr;
  }
  const qsizetype recEnd = r.pos + qsizetype(recSize);
  TVNodeRec& d = node->Data;
  d.Caption = r.Text(recEnd);
  d.TypeId = r.Text(recEnd);
  d.PLCName = r.Text(recEnd);
  d.Item = r.Text(recEnd);
  d.Text = r.Text(recEnd);
  d.LoadStatus = r.Text(recEnd);
  // After the texts there must be room for two numbers of 4 bytes and two single bytes.
  if (r.err == TReadError::None && recEnd - r.pos < 10) r.Fail(TReadError::Format);
  d.Group = qint32(r.U32());
  d.StnAddr = qint32(r.U32());
  const quint8 type = r.U8();
  d.underQ58 = r.U8() != 0;
  // Checked before the node can be used, because the other methods choose parents, flags and
  // images by this value.
  if (type > tErrorNode) r.Fail(TReadError::Format);
  d.NodeType = TNodeType(type);
  d.Identify = false;
  if (r.err != TReadError::None) return nullptr;
  if (r.pos != end) {
    // A record or chunk longer than its fields: the sizes say where the next
    // chunk starts.
    if (r.pos > end) {
      r.Fail(TReadError::Format);
      return nullptr;
    }
    r.pos = end;
  }
  return node;
}

}  // namespace

QByteArray TSearchTreeModel::SaveToStream() const {
  QByteArray out;
  for (char16_t c : Magic) PutU16(out, quint16(c));
  PutU32(out, quint32(fTop.size()));
  for (const auto& t : fTop) out += Chunk(t.get());
  return out;
}

// The old tree is given up before the data is looked at. The new one grows in a local list, so
// after an error the partial nodes are freed and no view has seen them.
bool TSearchTreeModel::LoadFromStream(const QByteArray& data, QString* error) {
  Clear();
  TReader r(data);
  quint16 head[6];
  for (quint16& h : head) h = r.U16();
  if (r.err == TReadError::None) {
    if (head[0] != Magic[0] || head[1] != Magic[1] || head[2] != Magic[2] || head[5] != Magic[5])
      r.Fail(TReadError::Format);
    else if (head[3] > 2)
      r.Fail(TReadError::Version);
  }
  std::vector<std::unique_ptr<TVNode>> top;
  auto adopt = [](TVNode* parent, std::unique_ptr<TVNode> child) {
    child->fParent = parent;
    parent->fChildren.push_back(std::move(child));
  };
  if (r.err == TReadError::None) {
    // From version 2 on, the number of top-level nodes follows the head; earlier data is read
    // chunk by chunk until nothing is left.
    const bool counted = head[3] >= 2;
    const quint32 count = counted ? r.U32() : 0;
    for (quint32 i = 0; r.err == TReadError::None && (counted ? i < count : r.Left() > 0); ++i) {
      std::unique_ptr<TVNode> n = ReadChunk(r, 0, adopt);
      if (n) top.push_back(std::move(n));
    }
  }
  if (r.err != TReadError::None) {
    if (error) {
      *error = QString::fromLatin1(r.err == TReadError::NotEnough ? ErrNotEnoughData
                                   : r.err == TReadError::Version ? ErrUnknownVersion
                                                                  : ErrWrongFormat);
    }
    return false;
  }
  beginResetModel();
  fTop = std::move(top);
  // The nodes were attached directly and not through CreateNode, so the group and master tables
  // have to be filled before the views ask again.
  Rehash();
  endResetModel();
  if (error) error->clear();
  return true;
}

bool TSearchTreeModel::SaveToFile(const QString& fileName, QString* error) const {
  return WriteFileSafely(fileName, SaveToStream(), error);
}

bool TSearchTreeModel::LoadFromFile(const QString& fileName, QString* error) {
  // A saved search is far smaller than this; a FIFO or a device named as one
  // must neither hang nor exhaust the memory.
  constexpr qint64 MaxFileSize = 64 * 1024 * 1024;
  QByteArray data;
  if (!ReadFileBounded(fileName, MaxFileSize, &data, error)) {
    // A file that cannot be read leaves the tree empty too, just as faulty contents do in
    // LoadFromStream.
    Clear();
    return false;
  }
  return LoadFromStream(data, error);
}
