// Declarations of the Java Access Bridge ABI: the types, the records the system
// fills or reads, the callback shapes, and the 96 entry points in load order.
//
// These are our own declarations, written from the published facts of the
// 64-bit Windows API. Fixed-width types are used throughout so that one set
// of declarations has the same layout on Windows and on Linux, where our own
// Linux access bridge and the fake bridge of the tests export the same names.
//
// The window handle, the text unit and the key stroke are the platform's own
// (platform/window_types.h): HWND and WCHAR on Windows, so values pass through
// unchanged; nothing here includes <windows.h>.
#ifndef CORVANE_BRIDGE_JAB_API_H_
#define CORVANE_BRIDGE_JAB_API_H_

#include <cstddef>
#include <cstdint>

#include "platform/window_types.h"

namespace jabapi {

using jint = std::int32_t;
using JOBJECT64 = std::int64_t;
using BOOL = std::int32_t;  // non-zero is true
using VmId = std::int32_t;  // Windows `long`, 32 bits on both platforms

using JabChar = corvane::platform::TextUnit;
using JabHwnd = corvane::platform::WindowHandle;
static_assert(sizeof(JabChar) == 2, "bridge strings are UTF-16 code units");
static_assert(sizeof(JabHwnd) == 8, "window handles are 64-bit on both platforms");

inline JabHwnd hwnd_from_u64(std::uint64_t value) {
  return reinterpret_cast<JabHwnd>(static_cast<std::uintptr_t>(value));
}
inline std::uint64_t hwnd_to_u64(JabHwnd hwnd) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hwnd));
}

inline constexpr int MAX_STRING_SIZE = 1024;
inline constexpr int SHORT_STRING_SIZE = 256;
inline constexpr int MAX_ACTION_INFO = 256;
inline constexpr int MAX_ACTIONS_TO_DO = 32;

// Bits of AccessibleContextInfo::accessibleInterfaces.
inline constexpr BOOL cAccessibleValueInterface = 1;
inline constexpr BOOL cAccessibleActionInterface = 2;
inline constexpr BOOL cAccessibleComponentInterface = 4;
inline constexpr BOOL cAccessibleSelectionInterface = 8;
inline constexpr BOOL cAccessibleTableInterface = 16;
inline constexpr BOOL cAccessibleTextInterface = 32;
inline constexpr BOOL cAccessibleHypertextInterface = 64;

struct AccessibleContextInfo {
  JabChar name[MAX_STRING_SIZE];
  JabChar description[MAX_STRING_SIZE];
  JabChar role[SHORT_STRING_SIZE];
  JabChar role_en_US[SHORT_STRING_SIZE];
  JabChar states[SHORT_STRING_SIZE];
  JabChar states_en_US[SHORT_STRING_SIZE];
  jint indexInParent;
  jint childrenCount;
  jint x;
  jint y;
  jint width;
  jint height;
  BOOL accessibleComponent;
  BOOL accessibleAction;
  BOOL accessibleSelection;
  BOOL accessibleText;
  BOOL accessibleInterfaces;
};
static_assert(sizeof(AccessibleContextInfo) == 6188);
static_assert(offsetof(AccessibleContextInfo, description) == 2048);
static_assert(offsetof(AccessibleContextInfo, role) == 4096);
static_assert(offsetof(AccessibleContextInfo, states_en_US) == 5632);
static_assert(offsetof(AccessibleContextInfo, indexInParent) == 6144);
static_assert(offsetof(AccessibleContextInfo, accessibleInterfaces) == 6184);

struct AccessibleTextInfo {
  jint charCount;
  jint caretIndex;
  jint indexAtPoint;
};
static_assert(sizeof(AccessibleTextInfo) == 12);

struct AccessibleActionInfo {
  JabChar name[SHORT_STRING_SIZE];
};
static_assert(sizeof(AccessibleActionInfo) == 512);

struct AccessibleActions {
  jint actionsCount;
  AccessibleActionInfo actionInfo[MAX_ACTION_INFO];
};
static_assert(sizeof(AccessibleActions) == 131076);
static_assert(offsetof(AccessibleActions, actionInfo) == 4);

struct AccessibleActionsToDo {
  jint actionsCount;
  AccessibleActionInfo actions[MAX_ACTIONS_TO_DO];
};
static_assert(sizeof(AccessibleActionsToDo) == 16388);
static_assert(offsetof(AccessibleActionsToDo, actions) == 4);

struct AccessBridgeVersionInfo {
  JabChar VMversion[SHORT_STRING_SIZE];
  JabChar bridgeJavaClassVersion[SHORT_STRING_SIZE];
  JabChar bridgeJavaDLLVersion[SHORT_STRING_SIZE];
  JabChar bridgeWinDLLVersion[SHORT_STRING_SIZE];
};
static_assert(sizeof(AccessBridgeVersionInfo) == 2048);
static_assert(alignof(AccessBridgeVersionInfo) == 2);

// A table (or the header "table" of the row- and column-header calls). Every
// object member is a new reference the caller releases; caption and summary
// may be 0.
struct AccessibleTableInfo {
  JOBJECT64 caption;
  JOBJECT64 summary;
  jint rowCount;
  jint columnCount;
  JOBJECT64 accessibleContext;
  JOBJECT64 accessibleTable;
};
static_assert(sizeof(AccessibleTableInfo) == 40);
static_assert(offsetof(AccessibleTableInfo, rowCount) == 16);
static_assert(offsetof(AccessibleTableInfo, accessibleContext) == 24);
static_assert(offsetof(AccessibleTableInfo, accessibleTable) == 32);

// One cell of a table; accessibleContext is a new reference.
struct AccessibleTableCellInfo {
  JOBJECT64 accessibleContext;
  jint index;
  jint row;
  jint column;
  jint rowExtent;
  jint columnExtent;
  std::uint8_t isSelected;  // jboolean
};
static_assert(sizeof(AccessibleTableCellInfo) == 32);
static_assert(offsetof(AccessibleTableCellInfo, index) == 8);
static_assert(offsetof(AccessibleTableCellInfo, isSelected) == 28);

// Records the system never fills: only their addresses pass through.
struct AccessibleRelationSetInfo;
struct AccessibleHypertextInfo;
struct AccessibleHyperlinkInfo;
struct AccessibleKeyBindings;
struct AccessibleIcons;
struct AccessibleTextItemsInfo;
struct AccessibleTextSelectionInfo;
struct AccessibleTextAttributesInfo;
struct AccessibleTextRectInfo;
struct VisibleChildrenInfo;

// Callback shapes of the set...FP entry points.
using JavaShutdownFP = void (*)(VmId vmID);
using EventFP = void (*)(VmId vmID, JOBJECT64 event, JOBJECT64 source);
using PropertyTextChangeFP = void (*)(VmId vmID, JOBJECT64 event, JOBJECT64 source, const JabChar* oldValue,
                                      const JabChar* newValue);
using PropertyCaretChangeFP = void (*)(VmId vmID, JOBJECT64 event, JOBJECT64 source, jint oldPosition,
                                       jint newPosition);
using PropertyObjectChangeFP = void (*)(VmId vmID, JOBJECT64 event, JOBJECT64 source, JOBJECT64 oldValue,
                                        JOBJECT64 newValue);

}  // namespace jabapi

// The entry points in load order, after Windows_run (which takes and returns
// nothing and has no wrapper). One row per entry point:
//   X(entry point, wrapper name, result type, (parameters), (arguments), default)
// The default is what the wrapper answers while the bridge is not ready; it is
// empty for entry points that return nothing.
#define CORVANE_JAB_ENTRY_POINTS(X)                                                                                    \
  X(setJavaShutdownFP, SetJavaShutdownFP, void, (jabapi::JavaShutdownFP fp), (fp), )                                   \
  X(setFocusGainedFP, SetFocusGainedFP, void, (jabapi::EventFP fp), (fp), )                                            \
  X(setFocusLostFP, SetFocusLostFP, void, (jabapi::EventFP fp), (fp), )                                                \
  X(setCaretUpdateFP, SetCaretUpdateFP, void, (jabapi::EventFP fp), (fp), )                                            \
  X(setMouseClickedFP, SetMouseClickedFP, void, (jabapi::EventFP fp), (fp), )                                          \
  X(setMouseEnteredFP, SetMouseEnteredFP, void, (jabapi::EventFP fp), (fp), )                                          \
  X(setMouseExitedFP, SetMouseExitedFP, void, (jabapi::EventFP fp), (fp), )                                            \
  X(setMousePressedFP, SetMousePressedFP, void, (jabapi::EventFP fp), (fp), )                                          \
  X(setMouseReleasedFP, SetMouseReleasedFP, void, (jabapi::EventFP fp), (fp), )                                        \
  X(setMenuCanceledFP, SetMenuCanceledFP, void, (jabapi::EventFP fp), (fp), )                                          \
  X(setMenuDeselectedFP, SetMenuDeselectedFP, void, (jabapi::EventFP fp), (fp), )                                      \
  X(setMenuSelectedFP, SetMenuSelectedFP, void, (jabapi::EventFP fp), (fp), )                                          \
  X(setPopupMenuCanceledFP, SetPopupMenuCanceledFP, void, (jabapi::EventFP fp), (fp), )                                \
  X(setPopupMenuWillBecomeInvisibleFP, SetPopupMenuWillBecomeInvisibleFP, void, (jabapi::EventFP fp), (fp), )          \
  X(setPopupMenuWillBecomeVisibleFP, SetPopupMenuWillBecomeVisibleFP, void, (jabapi::EventFP fp), (fp), )              \
  X(setPropertyNameChangeFP, SetPropertyNameChangeFP, void, (jabapi::PropertyTextChangeFP fp), (fp), )                 \
  X(setPropertyDescriptionChangeFP, SetPropertyDescriptionChangeFP, void, (jabapi::PropertyTextChangeFP fp), (fp), )   \
  X(setPropertyStateChangeFP, SetPropertyStateChangeFP, void, (jabapi::PropertyTextChangeFP fp), (fp), )               \
  X(setPropertyValueChangeFP, SetPropertyValueChangeFP, void, (jabapi::PropertyTextChangeFP fp), (fp), )               \
  X(setPropertySelectionChangeFP, SetPropertySelectionChangeFP, void, (jabapi::EventFP fp), (fp), )                    \
  X(setPropertyTextChangeFP, SetPropertyTextChangeFP, void, (jabapi::EventFP fp), (fp), )                              \
  X(setPropertyCaretChangeFP, SetPropertyCaretChangeFP, void, (jabapi::PropertyCaretChangeFP fp), (fp), )              \
  X(setPropertyVisibleDataChangeFP, SetPropertyVisibleDataChangeFP, void, (jabapi::EventFP fp), (fp), )                \
  X(setPropertyChildChangeFP, SetPropertyChildChangeFP, void, (jabapi::PropertyObjectChangeFP fp), (fp), )             \
  X(setPropertyActiveDescendentChangeFP, SetPropertyActiveDescendentChangeFP, void,                                    \
    (jabapi::PropertyObjectChangeFP fp), (fp), )                                                                       \
  X(setPropertyTableModelChangeFP, SetPropertyTableModelChangeFP, void, (jabapi::PropertyTextChangeFP fp), (fp), )     \
  X(releaseJavaObject, ReleaseJavaObject, void, (jabapi::VmId vmID, jabapi::JOBJECT64 object), (vmID, object), )       \
  X(getVersionInfo, GetVersionInfo, jabapi::BOOL, (jabapi::VmId vmID, jabapi::AccessBridgeVersionInfo * info),         \
    (vmID, info), 0)                                                                                                   \
  X(isJavaWindow, IsJavaWindow, jabapi::BOOL, (jabapi::JabHwnd window), (window), 0)                                   \
  X(isSameObject, IsSameObject, jabapi::BOOL, (jabapi::VmId vmID, jabapi::JOBJECT64 obj1, jabapi::JOBJECT64 obj2),     \
    (vmID, obj1, obj2), 0)                                                                                             \
  X(getAccessibleContextFromHWND, GetAccessibleContextFromHWND, jabapi::BOOL,                                          \
    (jabapi::JabHwnd window, jabapi::VmId * vmID, jabapi::JOBJECT64 * ac), (window, vmID, ac), 0)                      \
  X(getHWNDFromAccessibleContext, GetHWNDFromAccessibleContext, jabapi::JabHwnd,                                       \
    (jabapi::VmId vmID, jabapi::JOBJECT64 ac), (vmID, ac), 0)                                                          \
  X(getAccessibleContextAt, GetAccessibleContextAt, jabapi::BOOL,                                                      \
    (jabapi::VmId vmID, jabapi::JOBJECT64 acParent, jabapi::jint x, jabapi::jint y, jabapi::JOBJECT64 * ac),           \
    (vmID, acParent, x, y, ac), 0)                                                                                     \
  X(getAccessibleContextWithFocus, GetAccessibleContextWithFocus, jabapi::BOOL,                                        \
    (jabapi::JabHwnd window, jabapi::VmId * vmID, jabapi::JOBJECT64 * ac), (window, vmID, ac), 0)                      \
  X(getAccessibleContextInfo, GetAccessibleContextInfo, jabapi::BOOL,                                                  \
    (jabapi::VmId vmID, jabapi::JOBJECT64 ac, jabapi::AccessibleContextInfo * info), (vmID, ac, info), 0)              \
  X(getAccessibleChildFromContext, GetAccessibleChildFromContext, jabapi::JOBJECT64,                                   \
    (jabapi::VmId vmID, jabapi::JOBJECT64 ac, jabapi::jint index), (vmID, ac, index), 0)                               \
  X(getAccessibleParentFromContext, GetAccessibleParentFromContext, jabapi::JOBJECT64,                                 \
    (jabapi::VmId vmID, jabapi::JOBJECT64 ac), (vmID, ac), 0)                                                          \
  X(getAccessibleTableInfo, GetAccessibleTableInfo, jabapi::BOOL,                                                      \
    (jabapi::VmId vmID, jabapi::JOBJECT64 ac, jabapi::AccessibleTableInfo * tableInfo), (vmID, ac, tableInfo), 0)      \
  X(getAccessibleTableCellInfo, GetAccessibleTableCellInfo, jabapi::BOOL,                                              \
    (jabapi::VmId vmID, jabapi::JOBJECT64 table, jabapi::jint row, jabapi::jint column,                                \
     jabapi::AccessibleTableCellInfo * cellInfo),                                                                      \
    (vmID, table, row, column, cellInfo), 0)                                                                           \
  X(getAccessibleTableRowHeader, GetAccessibleTableRowHeader, jabapi::BOOL,                                            \
    (jabapi::VmId vmID, jabapi::JOBJECT64 acParent, jabapi::AccessibleTableInfo * tableInfo),                          \
    (vmID, acParent, tableInfo), 0)                                                                                    \
  X(getAccessibleTableColumnHeader, GetAccessibleTableColumnHeader, jabapi::BOOL,                                      \
    (jabapi::VmId vmID, jabapi::JOBJECT64 acParent, jabapi::AccessibleTableInfo * tableInfo),                          \
    (vmID, acParent, tableInfo), 0)                                                                                    \
  X(getAccessibleTableRowDescription, GetAccessibleTableRowDescription, jabapi::JOBJECT64,                             \
    (jabapi::VmId vmID, jabapi::JOBJECT64 acParent, jabapi::jint row), (vmID, acParent, row), 0)                       \
  X(getAccessibleTableColumnDescription, GetAccessibleTableColumnDescription, jabapi::JOBJECT64,                       \
    (jabapi::VmId vmID, jabapi::JOBJECT64 acParent, jabapi::jint column), (vmID, acParent, column), 0)                 \
  X(getAccessibleTableRowSelectionCount, GetAccessibleTableRowSelectionCount, jabapi::jint,                            \
    (jabapi::VmId vmID, jabapi::JOBJECT64 table), (vmID, table), -1)                                                   \
  X(isAccessibleTableRowSelected, IsAccessibleTableRowSelected, jabapi::BOOL,                                          \
    (jabapi::VmId vmID, jabapi::JOBJECT64 table, jabapi::jint row), (vmID, table, row), 0)                             \
  X(getAccessibleTableRowSelections, GetAccessibleTableRowSelections, jabapi::BOOL,                                    \
    (jabapi::VmId vmID, jabapi::JOBJECT64 table, jabapi::jint count, jabapi::jint * selections),                       \
    (vmID, table, count, selections), 0)                                                                               \
  X(getAccessibleTableColumnSelectionCount, GetAccessibleTableColumnSelectionCount, jabapi::jint,                      \
    (jabapi::VmId vmID, jabapi::JOBJECT64 table), (vmID, table), -1)                                                   \
  X(isAccessibleTableColumnSelected, IsAccessibleTableColumnSelected, jabapi::BOOL,                                    \
    (jabapi::VmId vmID, jabapi::JOBJECT64 table, jabapi::jint column), (vmID, table, column), 0)                       \
  X(getAccessibleTableColumnSelections, GetAccessibleTableColumnSelections, jabapi::BOOL,                              \
    (jabapi::VmId vmID, jabapi::JOBJECT64 table, jabapi::jint count, jabapi::jint * selections),                       \
    (vmID, table, count, selections), 0)                                                                               \
  X(getAccessibleTableRow, GetAccessibleTableRow, jabapi::jint,                                                        \
    (jabapi::VmId vmID, jabapi::JOBJECT64 table, jabapi::jint index), (vmID, table, index), -1)                        \
  X(getAccessibleTableColumn, GetAccessibleTableColumn, jabapi::jint,                                                  \
    (jabapi::VmId vmID, jabapi::JOBJECT64 table, jabapi::jint index), (vmID, table, index), -1)                        \
  X(getAccessibleTableIndex, GetAccessibleTableIndex, jabapi::jint,                                                    \
    (jabapi::VmId vmID, jabapi::JOBJECT64 table, jabapi::jint row, jabapi::jint column), (vmID, table, row, column),   \
    -1)                                                                                                                \
  X(getAccessibleRelationSet, GetAccessibleRelationSet, jabapi::BOOL,                                                  \
    (jabapi::VmId vmID, jabapi::JOBJECT64 ac, jabapi::AccessibleRelationSetInfo * relationSetInfo),                    \
    (vmID, ac, relationSetInfo), 0)                                                                                    \
  X(getAccessibleHypertext, GetAccessibleHypertext, jabapi::BOOL,                                                      \
    (jabapi::VmId vmID, jabapi::JOBJECT64 ac, jabapi::AccessibleHypertextInfo * hypertextInfo),                        \
    (vmID, ac, hypertextInfo), 0)                                                                                      \
  X(activateAccessibleHyperlink, ActivateAccessibleHyperlink, jabapi::BOOL,                                            \
    (jabapi::VmId vmID, jabapi::JOBJECT64 ac, jabapi::JOBJECT64 hyperlink), (vmID, ac, hyperlink), 0)                  \
  X(getAccessibleHyperlinkCount, GetAccessibleHyperlinkCount, jabapi::jint, (jabapi::VmId vmID, jabapi::JOBJECT64 ac), \
    (vmID, ac), -1)                                                                                                    \
  X(getAccessibleHypertextExt, GetAccessibleHypertextExt, jabapi::BOOL,                                                \
    (jabapi::VmId vmID, jabapi::JOBJECT64 ac, jabapi::jint startIndex,                                                 \
     jabapi::AccessibleHypertextInfo * hypertextInfo),                                                                 \
    (vmID, ac, startIndex, hypertextInfo), 0)                                                                          \
  X(getAccessibleHypertextLinkIndex, GetAccessibleHypertextLinkIndex, jabapi::jint,                                    \
    (jabapi::VmId vmID, jabapi::JOBJECT64 hypertext, jabapi::jint index), (vmID, hypertext, index), -1)                \
  X(getAccessibleHyperlink, GetAccessibleHyperlink, jabapi::BOOL,                                                      \
    (jabapi::VmId vmID, jabapi::JOBJECT64 hypertext, jabapi::jint index,                                               \
     jabapi::AccessibleHyperlinkInfo * hyperlinkInfo),                                                                 \
    (vmID, hypertext, index, hyperlinkInfo), 0)                                                                        \
  X(getAccessibleKeyBindings, GetAccessibleKeyBindings, jabapi::BOOL,                                                  \
    (jabapi::VmId vmID, jabapi::JOBJECT64 ac, jabapi::AccessibleKeyBindings * keyBindings), (vmID, ac, keyBindings),   \
    0)                                                                                                                 \
  X(getAccessibleIcons, GetAccessibleIcons, jabapi::BOOL,                                                              \
    (jabapi::VmId vmID, jabapi::JOBJECT64 ac, jabapi::AccessibleIcons * icons), (vmID, ac, icons), 0)                  \
  X(getAccessibleActions, GetAccessibleActions, jabapi::BOOL,                                                          \
    (jabapi::VmId vmID, jabapi::JOBJECT64 ac, jabapi::AccessibleActions * actions), (vmID, ac, actions), 0)            \
  X(doAccessibleActions, DoAccessibleActions, jabapi::BOOL,                                                            \
    (jabapi::VmId vmID, jabapi::JOBJECT64 ac, jabapi::AccessibleActionsToDo * actionsToDo, jabapi::jint * failure),    \
    (vmID, ac, actionsToDo, failure), 0)                                                                               \
  X(getAccessibleTextInfo, GetAccessibleTextInfo, jabapi::BOOL,                                                        \
    (jabapi::VmId vmID, jabapi::JOBJECT64 at, jabapi::AccessibleTextInfo * textInfo, jabapi::jint x, jabapi::jint y),  \
    (vmID, at, textInfo, x, y), 0)                                                                                     \
  X(getAccessibleTextItems, GetAccessibleTextItems, jabapi::BOOL,                                                      \
    (jabapi::VmId vmID, jabapi::JOBJECT64 at, jabapi::AccessibleTextItemsInfo * textItems, jabapi::jint index),        \
    (vmID, at, textItems, index), 0)                                                                                   \
  X(getAccessibleTextSelectionInfo, GetAccessibleTextSelectionInfo, jabapi::BOOL,                                      \
    (jabapi::VmId vmID, jabapi::JOBJECT64 at, jabapi::AccessibleTextSelectionInfo * selection), (vmID, at, selection), \
    0)                                                                                                                 \
  X(getAccessibleTextAttributes, GetAccessibleTextAttributes, jabapi::BOOL,                                            \
    (jabapi::VmId vmID, jabapi::JOBJECT64 at, jabapi::jint index, jabapi::AccessibleTextAttributesInfo * attributes),  \
    (vmID, at, index, attributes), 0)                                                                                  \
  X(getAccessibleTextRect, GetAccessibleTextRect, jabapi::BOOL,                                                        \
    (jabapi::VmId vmID, jabapi::JOBJECT64 at, jabapi::AccessibleTextRectInfo * rectInfo, jabapi::jint index),          \
    (vmID, at, rectInfo, index), 0)                                                                                    \
  X(getAccessibleTextLineBounds, GetAccessibleTextLineBounds, jabapi::BOOL,                                            \
    (jabapi::VmId vmID, jabapi::JOBJECT64 at, jabapi::jint index, jabapi::jint * startIndex, jabapi::jint * endIndex), \
    (vmID, at, index, startIndex, endIndex), 0)                                                                        \
  X(getAccessibleTextRange, GetAccessibleTextRange, jabapi::BOOL,                                                      \
    (jabapi::VmId vmID, jabapi::JOBJECT64 at, jabapi::jint start, jabapi::jint end, jabapi::JabChar * text,            \
     std::int16_t len),                                                                                                \
    (vmID, at, start, end, text, len), 0)                                                                              \
  X(getCurrentAccessibleValueFromContext, GetCurrentAccessibleValueFromContext, jabapi::BOOL,                          \
    (jabapi::VmId vmID, jabapi::JOBJECT64 av, jabapi::JabChar * value, std::int16_t len), (vmID, av, value, len), 0)   \
  X(getMaximumAccessibleValueFromContext, GetMaximumAccessibleValueFromContext, jabapi::BOOL,                          \
    (jabapi::VmId vmID, jabapi::JOBJECT64 av, jabapi::JabChar * value, std::int16_t len), (vmID, av, value, len), 0)   \
  X(getMinimumAccessibleValueFromContext, GetMinimumAccessibleValueFromContext, jabapi::BOOL,                          \
    (jabapi::VmId vmID, jabapi::JOBJECT64 av, jabapi::JabChar * value, std::int16_t len), (vmID, av, value, len), 0)   \
  X(addAccessibleSelectionFromContext, AddAccessibleSelectionFromContext, void,                                        \
    (jabapi::VmId vmID, jabapi::JOBJECT64 as, jabapi::jint index), (vmID, as, index), )                                \
  X(clearAccessibleSelectionFromContext, ClearAccessibleSelectionFromContext, void,                                    \
    (jabapi::VmId vmID, jabapi::JOBJECT64 as), (vmID, as), )                                                           \
  X(getAccessibleSelectionFromContext, GetAccessibleSelectionFromContext, jabapi::JOBJECT64,                           \
    (jabapi::VmId vmID, jabapi::JOBJECT64 as, jabapi::jint index), (vmID, as, index), 0)                               \
  X(getAccessibleSelectionCountFromContext, GetAccessibleSelectionCountFromContext, jabapi::jint,                      \
    (jabapi::VmId vmID, jabapi::JOBJECT64 as), (vmID, as), -1)                                                         \
  X(isAccessibleChildSelectedFromContext, IsAccessibleChildSelectedFromContext, jabapi::BOOL,                          \
    (jabapi::VmId vmID, jabapi::JOBJECT64 as, jabapi::jint index), (vmID, as, index), 0)                               \
  X(removeAccessibleSelectionFromContext, RemoveAccessibleSelectionFromContext, void,                                  \
    (jabapi::VmId vmID, jabapi::JOBJECT64 as, jabapi::jint index), (vmID, as, index), )                                \
  X(selectAllAccessibleSelectionFromContext, SelectAllAccessibleSelectionFromContext, void,                            \
    (jabapi::VmId vmID, jabapi::JOBJECT64 as), (vmID, as), )                                                           \
  X(setTextContents, SetTextContents, jabapi::BOOL,                                                                    \
    (jabapi::VmId vmID, jabapi::JOBJECT64 ac, const jabapi::JabChar* text), (vmID, ac, text), 0)                       \
  X(getParentWithRole, GetParentWithRole, jabapi::JOBJECT64,                                                           \
    (jabapi::VmId vmID, jabapi::JOBJECT64 ac, const jabapi::JabChar* role), (vmID, ac, role), 0)                       \
  X(getTopLevelObject, GetTopLevelObject, jabapi::JOBJECT64, (jabapi::VmId vmID, jabapi::JOBJECT64 ac), (vmID, ac), 0) \
  X(getParentWithRoleElseRoot, GetParentWithRoleElseRoot, jabapi::JOBJECT64,                                           \
    (jabapi::VmId vmID, jabapi::JOBJECT64 ac, const jabapi::JabChar* role), (vmID, ac, role), 0)                       \
  X(getObjectDepth, GetObjectDepth, jabapi::jint, (jabapi::VmId vmID, jabapi::JOBJECT64 ac), (vmID, ac), -1)           \
  X(getActiveDescendent, GetActiveDescendent, jabapi::JOBJECT64, (jabapi::VmId vmID, jabapi::JOBJECT64 ac),            \
    (vmID, ac), 0)                                                                                                     \
  X(getVirtualAccessibleName, GetVirtualAccessibleName, jabapi::BOOL,                                                  \
    (jabapi::VmId vmID, jabapi::JOBJECT64 ac, jabapi::JabChar * name, jabapi::jint len), (vmID, ac, name, len), 0)     \
  X(requestFocus, RequestFocus, jabapi::BOOL, (jabapi::VmId vmID, jabapi::JOBJECT64 ac), (vmID, ac), 0)                \
  X(selectTextRange, SelectTextRange, jabapi::BOOL,                                                                    \
    (jabapi::VmId vmID, jabapi::JOBJECT64 ac, jabapi::jint startIndex, jabapi::jint endIndex),                         \
    (vmID, ac, startIndex, endIndex), 0)                                                                               \
  X(getTextAttributesInRange, GetTextAttributesInRange, jabapi::BOOL,                                                  \
    (jabapi::VmId vmID, jabapi::JOBJECT64 ac, jabapi::jint startIndex, jabapi::jint endIndex,                          \
     jabapi::AccessibleTextAttributesInfo * attributes, std::int16_t * len),                                           \
    (vmID, ac, startIndex, endIndex, attributes, len), 0)                                                              \
  X(getVisibleChildrenCount, GetVisibleChildrenCount, jabapi::jint, (jabapi::VmId vmID, jabapi::JOBJECT64 ac),         \
    (vmID, ac), 0)                                                                                                     \
  X(getVisibleChildren, GetVisibleChildren, jabapi::BOOL,                                                              \
    (jabapi::VmId vmID, jabapi::JOBJECT64 ac, jabapi::jint startIndex, jabapi::VisibleChildrenInfo * children),        \
    (vmID, ac, startIndex, children), 0)                                                                               \
  X(setCaretPosition, SetCaretPosition, jabapi::BOOL,                                                                  \
    (jabapi::VmId vmID, jabapi::JOBJECT64 ac, jabapi::jint position), (vmID, ac, position), 0)                         \
  X(getCaretLocation, GetCaretLocation, jabapi::BOOL,                                                                  \
    (jabapi::VmId vmID, jabapi::JOBJECT64 ac, jabapi::AccessibleTextRectInfo * rectInfo, jabapi::jint index),          \
    (vmID, ac, rectInfo, index), 0)                                                                                    \
  X(getEventsWaiting, GetEventsWaiting, jabapi::jint, (), (), 0)

// Window functions of the Linux access bridge (and of the fake bridge). On
// Windows the platform layer answers these with Win32; on Linux it looks them
// up in the loaded bridge library under these names:
//   void corvaneEnumWindows(CorvaneEnumWindowsProc proc, void* user)
//       calls proc for every top-level window in system order, stopping when
//       proc returns 0;
//   BOOL corvaneIsWindow(JabHwnd window);
//   jint corvaneGetWindowTextLength(JabHwnd window);   // code units, no NUL
//   jint corvaneGetWindowText(JabHwnd window, JabChar* buffer, jint capacity);
//       copies at most capacity - 1 units and a NUL; returns the units copied.
// and, optionally (a library without them cannot close windows, press keys or click):
//   BOOL corvaneCloseWindow(JabHwnd window);
//       asks the window to close as its title bar's close button would (the
//       window-closing event, on the application's event thread);
//   BOOL corvanePostKeys(JabHwnd window, const CorvaneKeyStroke* strokes, jint count);
//       sends the strokes, in order, to the window's keyboard focus owner
//       (pressed, typed when the stroke has a character, released).
//   BOOL corvanePostClick(JabHwnd window, const CorvaneMouseClick* click);
//       clicks at the screen point inside the window as its toolkit would
//       deliver a real click there (the pointer's move, then per click the
//       button's press, release and click, on the application's event
//       thread); fails for a point outside the window, a button other than
//       kCorvaneLeftButton, kCorvaneMiddleButton or kCorvaneRightButton, or a
//       count outside 1 to 3.
// and, for screen capture, the X display each JVM draws on:
//   jint corvaneGetDisplayName(VmId vm, char* buffer, jint capacity);
//       the JVM's display name (its DISPLAY, as the agent reports it): copies
//       at most capacity - 1 bytes and a NUL; returns the whole name's length
//       in bytes (so a result >= capacity means the copy was cut), or -1 when
//       the JVM cannot be asked or has no display.
// and, optionally, a whole subtree in one request (the Linux bridge has it,
// the Windows bridge does not; the loader looks it up, see loader.h):
//   jint corvaneGetSubtree(VmId vm, JOBJECT64 parent, jint first, jint count, jint max_children,
//                          jint max_nodes, CorvaneSubtreeProc proc, void* user);
//       reads children first .. count - 1 of `parent` and, below each child
//       read, min(its childrenCount, max_children) children of its own, and so
//       on, depth first in the order a snapshot build lists them: a node's
//       children come together, before any child's own children, and a
//       child's whole subtree before the children of its next sibling. Stops
//       once max_nodes children have been read, also inside a list of
//       children (the caller asks again for the rest with a later `first`).
//       Calls proc once per child read, in that order, with the parent's
//       reference (`parent` or one reported earlier by the same call), the
//       child's index, its reference (0: the child could not be had) and its
//       context information (null: it could not be read). The caller owns
//       every non-zero reference reported. Returns the number of children
//       reported, or -1 when the request failed; nothing is reported then.
// and, optionally too, many isSameObject questions in one request (the Linux
// bridge has it; one round trip instead of one per pair):
//   BOOL corvaneSameObjects(VmId vm, const JOBJECT64* first, const JOBJECT64* second, jint count,
//                           std::uint8_t* same);
//       sets same[i] to 1 when first[i] and second[i] are the same object (as
//       isSameObject answers), else to 0, for i < count (at most
//       kCorvaneMaxSameObjects). FALSE when the request failed; nothing is
//       written then.
// and, optionally, the subtrees of several parents in one request:
//   jint corvaneGetSubtrees(VmId vm, const JOBJECT64* parents, const jint* counts, jint n,
//                           jint max_children, jint max_nodes, CorvaneSubtreeProc proc, void* user);
//       as corvaneGetSubtree(vm, parents[i], 0, counts[i], ...) for each i in
//       turn, the next parent's children once the one before is whole, all in
//       one request under one max_nodes (it may stop inside any parent's list).
// and, optionally, many releases in one call (the Linux bridge sends them to
// the agent in one message):
//   void corvaneReleaseJavaObjects(VmId vm, const JOBJECT64* objects, jint count);
//       releaseJavaObject(vm, objects[i]) for each i < count, 0 passed over.
// and, also optionally, whether a JVM answers (a library without it leaves the
// caller to find out by a call of its own):
//   jint corvaneVmState(VmId vm);
//       kCorvaneVmAnswering when its connection is open and answers,
//       kCorvaneVmNotAnswering when a call to it timed out and no reply has
//       come since (the JVM is stopped or its agent is stuck), or when the
//       calling thread's last call to it failed for want of an answer (it
//       timed out, failed at once while the JVM did not answer, was not
//       served by a busy event thread in time, or found a socket that never
//       greets), kCorvaneVmGone when no connection to it is open (it ended, or
//       its connection broke: the references it handed out are void either
//       way). Reads the bridge's own bookkeeping; never waits for the JVM. A
//       caller that asks right after a failed call on the same thread learns
//       why that call failed, even if the JVM has answered again since.
//   jint corvaneWindowVmState(JabHwnd window);
//       the same for the JVM that the window handle names, or -1 when the
//       handle names none.
// and, optionally, the keys the user presses that no other event reports (a
// library without it reports none; the Java Access Bridge has no key event):
//   BOOL corvaneSetKeyPressedFP(CorvaneKeyPressedFP fp);
//       registers fp (null removes it) as the handler of a key-pressed event,
//       called on the bridge's event thread as the other handlers are, for
//       Enter, Escape and Tab only (ordinary typing reaches a recorder as text
//       changes), with the component that had the keyboard focus as the
//       source, the key's Windows virtual-key code and the modifier bits held
//       (kCorvaneShift, ...). The handler owns `event` and `source` as it owns
//       those of every other event. FALSE when the bridge cannot report keys.
namespace jabapi {
// Modifier bits of CorvaneKeyStroke::modifiers.
inline constexpr jint kCorvaneShift = corvane::platform::kShift;
inline constexpr jint kCorvaneControl = corvane::platform::kControl;
inline constexpr jint kCorvaneAlt = corvane::platform::kAlt;
inline constexpr jint kCorvaneMeta = corvane::platform::kMeta;
// One key stroke: {jint virtual_key; jint modifiers; JabChar character;}.
// `virtual_key` is a Windows virtual-key code (0x1B Escape, 0x0D Enter, 0x41
// 'A', 0x70 F1, ...; 0 when the stroke only types `character`); `character`
// is the UTF-16 unit it types, or 0 for none.
using CorvaneKeyStroke = corvane::platform::KeyStroke;
static_assert(sizeof(CorvaneKeyStroke) == 12);
using CorvaneCloseWindowFn = BOOL (*)(JabHwnd window);
using CorvanePostKeysFn = BOOL (*)(JabHwnd window, const CorvaneKeyStroke* strokes, jint count);
// Buttons of CorvaneMouseClick::button.
inline constexpr jint kCorvaneLeftButton = corvane::platform::kLeftButton;
inline constexpr jint kCorvaneMiddleButton = corvane::platform::kMiddleButton;
inline constexpr jint kCorvaneRightButton = corvane::platform::kRightButton;
// One click: {jint x; jint y; jint button; jint count; jint modifiers;}, the
// point in screen coordinates, count 1 to 3, modifiers as in CorvaneKeyStroke.
using CorvaneMouseClick = corvane::platform::MouseClick;
static_assert(sizeof(CorvaneMouseClick) == 20);
using CorvanePostClickFn = BOOL (*)(JabHwnd window, const CorvaneMouseClick* click);
using CorvaneKeyPressedFP = void (*)(VmId vm, JOBJECT64 event, JOBJECT64 source, jint virtual_key, jint modifiers);
using CorvaneSetKeyPressedFn = BOOL (*)(CorvaneKeyPressedFP fp);
using CorvaneEnumWindowsProc = BOOL (*)(JabHwnd window, void* user);
using CorvaneEnumWindowsFn = void (*)(CorvaneEnumWindowsProc proc, void* user);
using CorvaneIsWindowFn = BOOL (*)(JabHwnd window);
using CorvaneGetWindowTextLengthFn = jint (*)(JabHwnd window);
using CorvaneGetWindowTextFn = jint (*)(JabHwnd window, JabChar* buffer, jint capacity);
using CorvaneGetDisplayNameFn = jint (*)(VmId vm, char* buffer, jint capacity);
using CorvaneSubtreeProc = void (*)(void* user, JOBJECT64 parent, jint index, JOBJECT64 child,
                                    const AccessibleContextInfo* info);
using CorvaneGetSubtreeFn = jint (*)(VmId vm, JOBJECT64 parent, jint first, jint count, jint max_children,
                                     jint max_nodes, CorvaneSubtreeProc proc, void* user);
inline constexpr jint kCorvaneMaxSameObjects = 65536;
using CorvaneSameObjectsFn = BOOL (*)(VmId vm, const JOBJECT64* first, const JOBJECT64* second, jint count,
                                      std::uint8_t* same);
using CorvaneGetSubtreesFn = jint (*)(VmId vm, const JOBJECT64* parents, const jint* counts, jint n, jint max_children,
                                      jint max_nodes, CorvaneSubtreeProc proc, void* user);
using CorvaneReleaseJavaObjectsFn = void (*)(VmId vm, const JOBJECT64* objects, jint count);
inline constexpr jint kCorvaneVmAnswering = 0;
inline constexpr jint kCorvaneVmNotAnswering = 1;
inline constexpr jint kCorvaneVmGone = 2;
using CorvaneVmStateFn = jint (*)(VmId vm);
using CorvaneWindowVmStateFn = jint (*)(JabHwnd window);
}  // namespace jabapi

#endif  // CORVANE_BRIDGE_JAB_API_H_
