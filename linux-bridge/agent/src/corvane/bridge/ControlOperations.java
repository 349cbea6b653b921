package corvane.bridge;

import java.awt.Component;
import java.awt.Container;
import java.awt.Toolkit;
import java.awt.Window;
import java.awt.event.WindowEvent;
import java.nio.ByteBuffer;
import javax.accessibility.Accessible;
import javax.accessibility.AccessibleComponent;
import javax.accessibility.AccessibleContext;
import javax.accessibility.AccessibleEditableText;
import javax.accessibility.AccessibleExtendedTable;
import javax.accessibility.AccessibleSelection;
import javax.accessibility.AccessibleTable;
import javax.accessibility.AccessibleValue;
import javax.swing.JComboBox;
import javax.swing.JList;
import javax.swing.JPopupMenu;
import javax.swing.plaf.basic.ComboPopup;

/**
 * The requests that change elements and windows or read selections, values and
 * tables: replacing an editable text, asking for the focus, the selection
 * calls, the value texts, the table calls, closing a window and pressing keys.
 * Every method runs on the AWT event thread (EventThreadDispatcher) and returns
 * the whole response frame.
 *
 * References handed out here (selected children, table cells, captions, the
 * table objects themselves) are entered in the handle table like any other but
 * are not listened to: they are read once and released, and a table cell's
 * listeners would land on the table's shared renderer.
 */
final class ControlOperations {
    private final HandleTable handles;
    private final WindowRegistry windows;
    private final MouseOperations mouse;

    ControlOperations(HandleTable handles, WindowRegistry windows) {
        this.handles = handles;
        this.windows = windows;
        this.mouse = new MouseOperations(windows);
    }

    ByteBuffer perform(Request r) {
        WireRequest q = r.arguments;
        if (q instanceof WireRequest.SetText t) return setText(r, t);
        if (q instanceof WireRequest.RequestFocus f) return requestFocus(r, f.handle());
        if (q instanceof WireRequest.SelectionChange c) return changeSelection(r, c);
        if (q instanceof WireRequest.SelectionCount c) return selectionCount(r, c.handle());
        if (q instanceof WireRequest.SelectionChild c) return selectionChild(r, c);
        if (q instanceof WireRequest.ChildSelected c) return childSelected(r, c);
        if (q instanceof WireRequest.Values v) return values(r, v.handle());
        if (q instanceof WireRequest.TableInfo t) return tableInfo(r, t);
        if (q instanceof WireRequest.TableCell t) return tableCell(r, t);
        if (q instanceof WireRequest.CloseWindow w) return closeWindow(r, w.window());
        if (q instanceof WireRequest.PostKeys k) return postKeys(r, k);
        if (q instanceof WireRequest.Click c) return mouse.click(r, c);
        return Wire.failure(r.id);
    }

    private AccessibleContext context(long handle) {
        HandleTable.Entry entry = handles.get(handle);
        return entry != null && entry.target instanceof AccessibleContext ? (AccessibleContext) entry.target : null;
    }

    /**
     * A handle for a context read once by the client; 0 for none. Recorded by the request like every
     * hand-out (see AccessOperations.handOut).
     */
    private long handOutQuietly(Request r, Accessible accessible) {
        AccessibleContext context = accessible == null ? null : accessible.getAccessibleContext();
        return context == null ? 0 : recorded(r, handles.addUnlistenedContext(r.connection, context, accessible));
    }

    private static long recorded(Request r, long handle) {
        r.handedOut(handle);
        return handle;
    }

    private ByteBuffer setText(Request r, WireRequest.SetText q) {
        AccessibleContext ac = context(q.handle());
        if (ac == null || !(ac.getAccessibleText() instanceof AccessibleEditableText)) return Wire.failure(r.id);
        ((AccessibleEditableText) ac.getAccessibleText()).setTextContents(q.text());
        return Wire.success(r.id);
    }

    private ByteBuffer requestFocus(Request r, long handle) {
        AccessibleContext ac = context(handle);
        AccessibleComponent component = ac == null ? null : ac.getAccessibleComponent();
        if (component == null || !component.isFocusTraversable()) return Wire.failure(r.id);
        component.requestFocus();
        return Wire.success(r.id);
    }

    private ByteBuffer changeSelection(Request r, WireRequest.SelectionChange q) {
        int change = q.change(), index = q.index();
        HandleTable.Entry entry = handles.get(q.handle());
        AccessibleContext ac = entry != null && entry.target instanceof AccessibleContext
                ? (AccessibleContext) entry.target : null;
        AccessibleSelection selection = ac == null ? null : ac.getAccessibleSelection();
        if (selection == null) return Wire.failure(r.id);
        JComboBox<?> combo = comboOfList(entry.accessible);
        if (combo != null && (change == WireCodes.SELECTION_ADD || change == WireCodes.SELECTION_REMOVE)) {
            // The drop-down list of a combo box: its value is what is selected.
            if (change == WireCodes.SELECTION_ADD && index >= 0 && index < combo.getItemCount()) {
                combo.setSelectedIndex(index);
            } else if (change == WireCodes.SELECTION_REMOVE && combo.getSelectedIndex() == index) {
                combo.setSelectedIndex(-1);
            }
            return Wire.success(r.id);
        }
        switch (change) {
            case WireCodes.SELECTION_ADD: selection.addAccessibleSelection(index); break;
            case WireCodes.SELECTION_REMOVE: selection.removeAccessibleSelection(index); break;
            case WireCodes.SELECTION_CLEAR:
                if (combo != null) combo.setSelectedIndex(-1);
                else selection.clearAccessibleSelection();
                break;
            case WireCodes.SELECTION_SELECT_ALL: selection.selectAllAccessibleSelection(); break;
            default: return Wire.failure(r.id);
        }
        return Wire.success(r.id);
    }

    /** The combo box whose drop-down list `accessible` is, or null. */
    private static JComboBox<?> comboOfList(Accessible accessible) {
        if (!(accessible instanceof JList)) return null;
        for (Container c = ((JList<?>) accessible).getParent(); c != null; c = c.getParent()) {
            if (c instanceof ComboPopup && c instanceof JPopupMenu) {
                // A drop-down never shown has no invoker yet; its accessible parent is the combo box.
                JPopupMenu popup = (JPopupMenu) c;
                Object parent = popup.getAccessibleContext() == null ? null
                        : popup.getAccessibleContext().getAccessibleParent();
                if (parent instanceof JComboBox) return (JComboBox<?>) parent;
                Component invoker = popup.getInvoker();
                return invoker instanceof JComboBox ? (JComboBox<?>) invoker : null;
            }
        }
        return null;
    }

    private ByteBuffer selectionCount(Request r, long handle) {
        AccessibleContext ac = context(handle);
        AccessibleSelection selection = ac == null ? null : ac.getAccessibleSelection();
        if (selection == null) return Wire.failure(r.id);
        return new Wire.Frame(r.id, WireCodes.STATUS_SUCCESS).i32(selection.getAccessibleSelectionCount()).finish();
    }

    private ByteBuffer selectionChild(Request r, WireRequest.SelectionChild q) {
        AccessibleContext ac = context(q.handle());
        AccessibleSelection selection = ac == null ? null : ac.getAccessibleSelection();
        if (selection == null || q.n() < 0) return Wire.failure(r.id);
        long child = handOutQuietly(r, selection.getAccessibleSelection(q.n()));
        if (child == 0) return Wire.failure(r.id);
        return new Wire.Frame(r.id, WireCodes.STATUS_SUCCESS).i64(child).finish();
    }

    private ByteBuffer childSelected(Request r, WireRequest.ChildSelected q) {
        HandleTable.Entry entry = handles.get(q.handle());
        AccessibleContext ac = entry != null && entry.target instanceof AccessibleContext
                ? (AccessibleContext) entry.target : null;
        AccessibleSelection selection = ac == null ? null : ac.getAccessibleSelection();
        if (selection == null) return Wire.failure(r.id);
        JComboBox<?> combo = comboOfList(entry.accessible);
        boolean selected = combo != null ? combo.getSelectedIndex() == q.index()
                : selection.isAccessibleChildSelected(q.index());
        return new Wire.Frame(r.id, WireCodes.STATUS_SUCCESS).u8(selected ? 1 : 0).finish();
    }

    private ByteBuffer values(Request r, long handle) {
        AccessibleContext ac = context(handle);
        AccessibleValue value = ac == null ? null : ac.getAccessibleValue();
        if (value == null) return Wire.failure(r.id);
        return new Wire.Frame(r.id, WireCodes.STATUS_SUCCESS)
                .str(text(value.getCurrentAccessibleValue()))
                .str(text(value.getMinimumAccessibleValue()))
                .str(text(value.getMaximumAccessibleValue()))
                .finish();
    }

    private static String text(Number number) {
        return number == null ? "" : number.toString();
    }

    private ByteBuffer tableInfo(Request r, WireRequest.TableInfo q) {
        AccessibleContext ac = context(q.handle());
        AccessibleTable table = ac == null ? null : ac.getAccessibleTable();
        if (table == null) return Wire.failure(r.id);
        AccessibleTable answered;
        switch (q.part()) {
            case WireCodes.TABLE_PART_TABLE: answered = table; break;
            case WireCodes.TABLE_PART_ROW_HEADER: answered = table.getAccessibleRowHeader(); break;
            case WireCodes.TABLE_PART_COLUMN_HEADER: answered = table.getAccessibleColumnHeader(); break;
            default: return Wire.failure(r.id);
        }
        if (answered == null) return Wire.failure(r.id);
        Accessible ownerAccessible = handles.get(q.handle()).accessible;
        long caption = handOutQuietly(r, answered.getAccessibleCaption());
        long summary = handOutQuietly(r, answered.getAccessibleSummary());
        long contextHandle = recorded(r, handles.addUnlistenedContext(r.connection, ac, ownerAccessible));
        long tableHandle = recorded(r, handles.addObject(r.connection, answered));
        return new Wire.Frame(r.id, WireCodes.STATUS_SUCCESS)
                .i64(caption).i64(summary)
                .i32(answered.getAccessibleRowCount()).i32(answered.getAccessibleColumnCount())
                .i64(contextHandle).i64(tableHandle)
                .finish();
    }

    private ByteBuffer tableCell(Request r, WireRequest.TableCell q) {
        HandleTable.Entry entry = handles.get(q.table());
        if (entry == null || !(entry.target instanceof AccessibleTable)) return Wire.failure(r.id);
        AccessibleTable table = (AccessibleTable) entry.target;
        int row = q.row(), column = q.column();
        if (row < 0 || column < 0 || row >= table.getAccessibleRowCount()
                || column >= table.getAccessibleColumnCount()) {
            return Wire.failure(r.id);
        }
        long cell = handOutQuietly(r, table.getAccessibleAt(row, column));
        if (cell == 0) return Wire.failure(r.id);
        int index = table instanceof AccessibleExtendedTable
                ? ((AccessibleExtendedTable) table).getAccessibleIndex(row, column)
                : row * table.getAccessibleColumnCount() + column;
        return new Wire.Frame(r.id, WireCodes.STATUS_SUCCESS)
                .i64(cell).i32(index).i32(row).i32(column)
                .i32(table.getAccessibleRowExtentAt(row, column))
                .i32(table.getAccessibleColumnExtentAt(row, column))
                .u8(table.isAccessibleSelected(row, column) ? 1 : 0)
                .finish();
    }

    /** Posts the window-closing event, as the title bar's close button does. */
    private ByteBuffer closeWindow(Request r, int windowId) {
        Window window = windows.showing(windowId);
        if (window == null) return Wire.failure(r.id);
        Toolkit.getDefaultToolkit().getSystemEventQueue().postEvent(new WindowEvent(window, WindowEvent.WINDOW_CLOSING));
        return Wire.success(r.id);
    }

    /** Sends the strokes to the window's keyboard focus as a keyboard would (KeyboardInput). */
    private ByteBuffer postKeys(Request r, WireRequest.PostKeys q) {
        Window window = windows.showing(q.window());
        if (window == null) return Wire.failure(r.id);
        WireRequest.PostKeys.Stroke[] strokes = q.strokes();
        int[] flat = new int[3 * strokes.length];
        for (int i = 0; i < strokes.length; i++) {
            flat[3 * i] = strokes[i].virtualKey();
            flat[3 * i + 1] = strokes[i].modifiers();
            flat[3 * i + 2] = strokes[i].character();
        }
        KeyboardInput.send(window, flat);
        return Wire.success(r.id);
    }
}
