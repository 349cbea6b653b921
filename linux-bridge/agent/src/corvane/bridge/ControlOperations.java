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
    // Selection changes of OP_SELECTION_CHANGE.
    static final int SELECTION_ADD = 1, SELECTION_REMOVE = 2, SELECTION_CLEAR = 3, SELECTION_ALL = 4;
    // The tables of OP_TABLE_INFO.
    static final int TABLE_ITSELF = 0, TABLE_ROW_HEADER = 1, TABLE_COLUMN_HEADER = 2;

    private final HandleTable handles;
    private final WindowRegistry windows;
    private final MouseOperations mouse;

    ControlOperations(HandleTable handles, WindowRegistry windows) {
        this.handles = handles;
        this.windows = windows;
        this.mouse = new MouseOperations(windows);
    }

    /** Whether a request of this kind may run application code that does not return soon (a modal dialog). */
    static boolean isAction(int opcode) {
        switch (opcode) {
            case Wire.OP_SET_TEXT:
            case Wire.OP_REQUEST_FOCUS:
            case Wire.OP_SELECTION_CHANGE:
            case Wire.OP_CLOSE_WINDOW:
            case Wire.OP_POST_KEYS:
                return true;
            default:
                return MouseOperations.isAction(opcode);
        }
    }

    /**
     * Reads the arguments of one of this class's requests and hands it to the
     * dispatcher; false for any other opcode.
     */
    static boolean submit(Connection connection, int id, int opcode, ByteBuffer body, long readTimeout,
            long actionTimeout, EventThreadDispatcher dispatcher) {
        long handle = 0;
        int first = 0, second = 0;
        Object payload = null;
        switch (opcode) {
            case Wire.OP_SET_TEXT:
                handle = body.getLong();
                payload = Wire.readString(body);
                if (payload == null) payload = "";
                break;
            case Wire.OP_REQUEST_FOCUS:
            case Wire.OP_SELECTION_COUNT:
            case Wire.OP_VALUES:
                handle = body.getLong();
                break;
            case Wire.OP_SELECTION_CHANGE:
                handle = body.getLong();
                first = body.get() & 0xff;
                second = body.getInt();
                break;
            case Wire.OP_SELECTION_CHILD:
            case Wire.OP_CHILD_SELECTED:
                handle = body.getLong();
                first = body.getInt();
                break;
            case Wire.OP_TABLE_INFO:
                handle = body.getLong();
                first = body.get() & 0xff;
                break;
            case Wire.OP_TABLE_CELL:
                handle = body.getLong();
                first = body.getInt();
                second = body.getInt();
                break;
            case Wire.OP_CLOSE_WINDOW:
                first = body.getInt();
                break;
            case Wire.OP_POST_KEYS: {
                first = body.getInt();
                int count = body.getInt();
                if (count < 0 || count > 4096) throw new IllegalArgumentException("bad key count");
                int[] strokes = new int[count * 3];
                for (int i = 0; i < count; i++) {
                    strokes[3 * i] = body.getInt();
                    strokes[3 * i + 1] = body.getInt();
                    strokes[3 * i + 2] = body.getChar();
                }
                payload = strokes;
                break;
            }
            default:
                return MouseOperations.submit(connection, id, opcode, body, actionTimeout, dispatcher);
        }
        long timeout = isAction(opcode) ? actionTimeout : readTimeout;
        dispatcher.submit(new Request(connection, id, opcode, handle, 0, first, second, null, timeout, payload));
        return true;
    }

    ByteBuffer perform(Request r) {
        switch (r.opcode) {
            case Wire.OP_SET_TEXT: return setText(r);
            case Wire.OP_REQUEST_FOCUS: return requestFocus(r);
            case Wire.OP_SELECTION_CHANGE: return changeSelection(r);
            case Wire.OP_SELECTION_COUNT: return selectionCount(r);
            case Wire.OP_SELECTION_CHILD: return selectionChild(r);
            case Wire.OP_CHILD_SELECTED: return childSelected(r);
            case Wire.OP_VALUES: return values(r);
            case Wire.OP_TABLE_INFO: return tableInfo(r);
            case Wire.OP_TABLE_CELL: return tableCell(r);
            case Wire.OP_CLOSE_WINDOW: return closeWindow(r);
            case Wire.OP_POST_KEYS: return postKeys(r);
            default: return mouse.perform(r);
        }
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

    private ByteBuffer setText(Request r) {
        AccessibleContext ac = context(r.handle);
        if (ac == null || !(ac.getAccessibleText() instanceof AccessibleEditableText)) return Wire.failure(r.id);
        ((AccessibleEditableText) ac.getAccessibleText()).setTextContents((String) r.payload);
        return Wire.success(r.id);
    }

    private ByteBuffer requestFocus(Request r) {
        AccessibleContext ac = context(r.handle);
        AccessibleComponent component = ac == null ? null : ac.getAccessibleComponent();
        if (component == null || !component.isFocusTraversable()) return Wire.failure(r.id);
        component.requestFocus();
        return Wire.success(r.id);
    }

    private ByteBuffer changeSelection(Request r) {
        HandleTable.Entry entry = handles.get(r.handle);
        AccessibleContext ac = entry != null && entry.target instanceof AccessibleContext
                ? (AccessibleContext) entry.target : null;
        AccessibleSelection selection = ac == null ? null : ac.getAccessibleSelection();
        if (selection == null) return Wire.failure(r.id);
        JComboBox<?> combo = comboOfList(entry.accessible);
        if (combo != null && (r.first == SELECTION_ADD || r.first == SELECTION_REMOVE)) {
            // The drop-down list of a combo box: its value is what is selected.
            if (r.first == SELECTION_ADD && r.second >= 0 && r.second < combo.getItemCount()) {
                combo.setSelectedIndex(r.second);
            } else if (r.first == SELECTION_REMOVE && combo.getSelectedIndex() == r.second) {
                combo.setSelectedIndex(-1);
            }
            return Wire.success(r.id);
        }
        switch (r.first) {
            case SELECTION_ADD: selection.addAccessibleSelection(r.second); break;
            case SELECTION_REMOVE: selection.removeAccessibleSelection(r.second); break;
            case SELECTION_CLEAR:
                if (combo != null) combo.setSelectedIndex(-1);
                else selection.clearAccessibleSelection();
                break;
            case SELECTION_ALL: selection.selectAllAccessibleSelection(); break;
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

    private ByteBuffer selectionCount(Request r) {
        AccessibleContext ac = context(r.handle);
        AccessibleSelection selection = ac == null ? null : ac.getAccessibleSelection();
        if (selection == null) return Wire.failure(r.id);
        return new Wire.Frame(r.id, Wire.STATUS_SUCCESS).i32(selection.getAccessibleSelectionCount()).finish();
    }

    private ByteBuffer selectionChild(Request r) {
        AccessibleContext ac = context(r.handle);
        AccessibleSelection selection = ac == null ? null : ac.getAccessibleSelection();
        if (selection == null || r.first < 0) return Wire.failure(r.id);
        long child = handOutQuietly(r, selection.getAccessibleSelection(r.first));
        if (child == 0) return Wire.failure(r.id);
        return new Wire.Frame(r.id, Wire.STATUS_SUCCESS).i64(child).finish();
    }

    private ByteBuffer childSelected(Request r) {
        HandleTable.Entry entry = handles.get(r.handle);
        AccessibleContext ac = entry != null && entry.target instanceof AccessibleContext
                ? (AccessibleContext) entry.target : null;
        AccessibleSelection selection = ac == null ? null : ac.getAccessibleSelection();
        if (selection == null) return Wire.failure(r.id);
        JComboBox<?> combo = comboOfList(entry.accessible);
        boolean selected = combo != null ? combo.getSelectedIndex() == r.first
                : selection.isAccessibleChildSelected(r.first);
        return new Wire.Frame(r.id, Wire.STATUS_SUCCESS).u8(selected ? 1 : 0).finish();
    }

    private ByteBuffer values(Request r) {
        AccessibleContext ac = context(r.handle);
        AccessibleValue value = ac == null ? null : ac.getAccessibleValue();
        if (value == null) return Wire.failure(r.id);
        return new Wire.Frame(r.id, Wire.STATUS_SUCCESS)
                .str(text(value.getCurrentAccessibleValue()))
                .str(text(value.getMinimumAccessibleValue()))
                .str(text(value.getMaximumAccessibleValue()))
                .finish();
    }

    private static String text(Number number) {
        return number == null ? "" : number.toString();
    }

    private ByteBuffer tableInfo(Request r) {
        AccessibleContext ac = context(r.handle);
        AccessibleTable table = ac == null ? null : ac.getAccessibleTable();
        if (table == null) return Wire.failure(r.id);
        AccessibleTable answered;
        switch (r.first) {
            case TABLE_ITSELF: answered = table; break;
            case TABLE_ROW_HEADER: answered = table.getAccessibleRowHeader(); break;
            case TABLE_COLUMN_HEADER: answered = table.getAccessibleColumnHeader(); break;
            default: return Wire.failure(r.id);
        }
        if (answered == null) return Wire.failure(r.id);
        Accessible ownerAccessible = handles.get(r.handle).accessible;
        long caption = handOutQuietly(r, answered.getAccessibleCaption());
        long summary = handOutQuietly(r, answered.getAccessibleSummary());
        long contextHandle = recorded(r, handles.addUnlistenedContext(r.connection, ac, ownerAccessible));
        long tableHandle = recorded(r, handles.addObject(r.connection, answered));
        return new Wire.Frame(r.id, Wire.STATUS_SUCCESS)
                .i64(caption).i64(summary)
                .i32(answered.getAccessibleRowCount()).i32(answered.getAccessibleColumnCount())
                .i64(contextHandle).i64(tableHandle)
                .finish();
    }

    private ByteBuffer tableCell(Request r) {
        HandleTable.Entry entry = handles.get(r.handle);
        if (entry == null || !(entry.target instanceof AccessibleTable)) return Wire.failure(r.id);
        AccessibleTable table = (AccessibleTable) entry.target;
        int row = r.first, column = r.second;
        if (row < 0 || column < 0 || row >= table.getAccessibleRowCount()
                || column >= table.getAccessibleColumnCount()) {
            return Wire.failure(r.id);
        }
        long cell = handOutQuietly(r, table.getAccessibleAt(row, column));
        if (cell == 0) return Wire.failure(r.id);
        int index = table instanceof AccessibleExtendedTable
                ? ((AccessibleExtendedTable) table).getAccessibleIndex(row, column)
                : row * table.getAccessibleColumnCount() + column;
        return new Wire.Frame(r.id, Wire.STATUS_SUCCESS)
                .i64(cell).i32(index).i32(row).i32(column)
                .i32(table.getAccessibleRowExtentAt(row, column))
                .i32(table.getAccessibleColumnExtentAt(row, column))
                .u8(table.isAccessibleSelected(row, column) ? 1 : 0)
                .finish();
    }

    /** Posts the window-closing event, as the title bar's close button does. */
    private ByteBuffer closeWindow(Request r) {
        Window window = windows.showing(r.first);
        if (window == null) return Wire.failure(r.id);
        Toolkit.getDefaultToolkit().getSystemEventQueue().postEvent(new WindowEvent(window, WindowEvent.WINDOW_CLOSING));
        return Wire.success(r.id);
    }

    /** Sends the strokes to the window's keyboard focus as a keyboard would (KeyboardInput). */
    private ByteBuffer postKeys(Request r) {
        Window window = windows.showing(r.first);
        if (window == null) return Wire.failure(r.id);
        KeyboardInput.send(window, (int[]) r.payload);
        return Wire.success(r.id);
    }
}
