package corvane.bridge;

import java.awt.Rectangle;
import java.lang.instrument.Instrumentation;
import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.reflect.Field;
import java.lang.reflect.Method;
import java.util.Map;
import java.util.Set;
import javax.accessibility.AccessibleAction;
import javax.accessibility.AccessibleContext;
import javax.accessibility.AccessibleRole;
import javax.accessibility.AccessibleSelection;
import javax.accessibility.AccessibleState;
import javax.accessibility.AccessibleStateSet;
import javax.accessibility.AccessibleText;
import javax.accessibility.AccessibleValue;
import javax.swing.JTable;

/**
 * One read of a table cell's renderer for everything a walk asks of the cell.
 *
 * The JDK's table cell context (JTable.AccessibleJTable.AccessibleJTableCell)
 * keeps no state of its own: each of its getters runs the column's renderer
 * for the cell again (getCurrentAccessibleContext) and asks the renderer's
 * context, so reading a cell's role, states, name, description, value, text,
 * action, selection and children count ran the renderer nine times: most of
 * a big table's walk. A Cell asks the renderer once and answers each of those
 * as the cell's own getter would from that one answer (the states with the
 * cell's own additions: showing, selected, active, transient).
 *
 * Only contexts of exactly the JDK's cell class are read so, and only while
 * its private parts can be reached: the agent opens javax.swing to itself
 * through the instrumentation it was started with; without it (or if the
 * class differs from what is expected) every cell is asked as any context.
 * A cell whose renderer has no context is asked as any context too. Event
 * thread only.
 */
final class TableCells {
    private static final String CELL_CLASS = "javax.swing.JTable$AccessibleJTable$AccessibleJTableCell";

    private final Instrumentation instrumentation;
    private boolean tried;
    private Class<?> cellClass;
    private MethodHandle current, row, column, parent, outerTable;

    TableCells(Instrumentation instrumentation) {
        this.instrumentation = instrumentation;
    }

    /** What the cell's getters answer, from one run of its renderer. */
    static final class Cell {
        private final AccessibleContext cell;
        private final AccessibleContext rendered;
        private final JTable table;
        private final JTable outer;
        private final int row, column;

        private Cell(AccessibleContext cell, AccessibleContext rendered, JTable table, JTable outer, int row,
                int column) {
            this.cell = cell;
            this.rendered = rendered;
            this.table = table;
            this.outer = outer;
            this.row = row;
            this.column = column;
        }

        String name() {
            String name = rendered.getAccessibleName();
            // The cell's own test: identity with the empty literal, as its getter has it.
            if (name != null && name != "") return name;
            return cell.getAccessibleName();  // its fallbacks (a name set on the cell, a client property)
        }

        String description() {
            return rendered.getAccessibleDescription();
        }

        AccessibleRole role() {
            return rendered.getAccessibleRole();
        }

        AccessibleStateSet states() {
            AccessibleStateSet states = rendered.getAccessibleStateSet();
            if (states == null) states = new AccessibleStateSet();
            Rectangle visible = outer.getVisibleRect();
            Rectangle bounds = outer.getCellRect(row, column, false);
            if (visible.intersects(bounds)) {
                states.add(AccessibleState.SHOWING);
            } else if (states.contains(AccessibleState.SHOWING)) {
                states.remove(AccessibleState.SHOWING);
            }
            if (table.isCellSelected(row, column)) {
                states.add(AccessibleState.SELECTED);
            } else if (states.contains(AccessibleState.SELECTED)) {
                states.remove(AccessibleState.SELECTED);
            }
            if (row == outer.getSelectedRow() && column == outer.getSelectedColumn()) {
                states.add(AccessibleState.ACTIVE);
            }
            states.add(AccessibleState.TRANSIENT);
            return states;
        }

        AccessibleValue value() {
            return rendered.getAccessibleValue();
        }

        AccessibleAction action() {
            return rendered.getAccessibleAction();
        }

        AccessibleSelection selection() {
            return rendered.getAccessibleSelection();
        }

        AccessibleText text() {
            return rendered.getAccessibleText();
        }

        int childrenCount() {
            return rendered.getAccessibleChildrenCount();
        }
    }

    /** The cell read once, or null when the context is not a JDK table cell that can be read so. */
    Cell read(AccessibleContext context) {
        Class<?> type = context.getClass();
        if (type != cellClass) {
            if (tried || !type.getName().equals(CELL_CLASS) || type.getClassLoader() != null) return null;
            tried = true;
            if (!reach(type)) return null;
        }
        try {
            AccessibleContext rendered = (AccessibleContext) current.invoke(context);
            if (rendered == null) return null;
            return new Cell(context, rendered, (JTable) parent.invoke(context), (JTable) outerTable.invoke(context),
                    (int) row.invoke(context), (int) column.invoke(context));
        } catch (RuntimeException | Error thrown) {
            throw thrown;
        } catch (Throwable unexpected) {
            throw new IllegalStateException(unexpected);
        }
    }

    /** Opens javax.swing to the agent and finds the cell's parts; false (and off for good) when it cannot. */
    @SuppressWarnings("removal")
    private boolean reach(Class<?> type) {
        if (instrumentation == null) return false;
        try {
            java.security.AccessController.doPrivileged((java.security.PrivilegedExceptionAction<Void>) () -> {
                Module swing = JTable.class.getModule();
                Module agent = TableCells.class.getModule();
                if (!swing.isOpen("javax.swing", agent)) {
                    instrumentation.redefineModule(swing, Set.of(), Map.of(), Map.of("javax.swing", Set.of(agent)),
                            Set.of(), Map.of());
                }
                MethodHandles.Lookup lookup = MethodHandles.lookup();
                Method currentContext = type.getDeclaredMethod("getCurrentAccessibleContext");
                currentContext.setAccessible(true);
                current = lookup.unreflect(currentContext);
                row = getter(lookup, type, "row");
                column = getter(lookup, type, "column");
                parent = getter(lookup, type, "parent");
                // The table the cell's states are measured against is the outer table of the
                // accessible table that made it.
                Field owner = type.getDeclaredField("this$1");
                owner.setAccessible(true);
                Field ownerTable = owner.getType().getDeclaredField("this$0");
                ownerTable.setAccessible(true);
                outerTable = MethodHandles.filterReturnValue(lookup.unreflectGetter(owner),
                        lookup.unreflectGetter(ownerTable));
                if (current.type().returnType() != AccessibleContext.class || row.type().returnType() != int.class
                        || column.type().returnType() != int.class || parent.type().returnType() != JTable.class
                        || ownerTable.getType() != JTable.class) {
                    throw new NoSuchFieldException("an unexpected table cell");
                }
                return null;
            });
        } catch (Exception unreachable) {
            current = null;
            return false;
        }
        cellClass = type;
        return true;
    }

    private static MethodHandle getter(MethodHandles.Lookup lookup, Class<?> type, String name) throws Exception {
        Field field = type.getDeclaredField(name);
        field.setAccessible(true);
        return lookup.unreflectGetter(field);
    }
}
