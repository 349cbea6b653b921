package corvane.bridge;

import java.lang.instrument.Instrumentation;
import java.lang.reflect.Field;
import java.util.Map;
import java.util.Objects;
import java.util.Set;
import javax.accessibility.Accessible;
import javax.accessibility.AccessibleContext;
import javax.swing.JList;
import javax.swing.ListModel;

/**
 * What makes two contexts the same element when they are not the same object.
 *
 * Swing makes the contexts of tree rows, list entries and table cells anew on
 * every read, so a client that reads a container again (after a change of its
 * children, say) must still be able to tell the entries that stayed from the
 * new ones. Each such context gets a place when it is handed out, and two
 * handles whose places are equal are the same object (isSameObject):
 *   a tree row: its tree and its TreePath, the model's own nodes from the
 *     root down, which is what the row stands for (a row keeps its place when
 *     rows are inserted before it, and a new row at its old index has another);
 *   a list entry: its list and the model's element at its index when read
 *     (an equal value, wherever it moved);
 *   a table cell: its table and its index (row * columns + column), the very
 *     thing Swing binds a cell's context to.
 * Other contexts have no place: only their own identity counts. The place is
 * taken once, where the context is read (on the event thread), so comparing
 * two handles reads nothing.
 *
 * A tree row's path is private to Swing: open() lets the agent read it (the
 * agent's classes are on the boot class path, and instrumentation may open a
 * package of java.desktop to them). Where that is refused, tree rows have no
 * place and only their object identity counts, as before.
 *
 * Thread-safe: the fields are written once, by open(), under its lock, before
 * `opened` says so.
 */
final class Identity {
    private static final String TREE_ROW = "javax.swing.JTree$AccessibleJTree$AccessibleJTreeNode";
    private static final String LIST_ENTRY = "javax.swing.JList$AccessibleJList$AccessibleJListChild";
    private static final String TABLE_CELL = "javax.swing.JTable$AccessibleJTable$AccessibleJTableCell";

    private static volatile Instrumentation instrumentation;
    private static volatile boolean opened;
    private static volatile Class<?> treeRow;
    private static volatile Field treeRowTree;
    private static volatile Field treeRowPath;
    private static volatile Class<?> listEntry;
    private static volatile Class<?> tableCell;

    private Identity() {}

    /** An entry's place: its container (compared by identity) and what it is there. */
    static final class Place {
        final Object container;
        final Object what;

        Place(Object container, Object what) {
            this.container = container;
            this.what = what;
        }

        @Override
        public boolean equals(Object other) {
            if (!(other instanceof Place)) return false;
            Place place = (Place) other;
            return container == place.container && Objects.equals(what, place.what);
        }

        @Override
        public int hashCode() {
            return System.identityHashCode(container) * 31 + Objects.hashCode(what);
        }
    }

    /** Keeps the agent's instrumentation for open(); called once, at start. */
    static void use(Instrumentation given) {
        instrumentation = given;
    }

    /**
     * Finds the Swing classes and opens what the places need, at the first context handed out
     * (loading Swing's classes any earlier would be the agent's doing, not the application's).
     */
    private static synchronized void open() {
        if (opened) return;
        listEntry = find(LIST_ENTRY);
        tableCell = find(TABLE_CELL);
        Class<?> row = find(TREE_ROW);
        if (row != null) {
            try {
                Module desktop = row.getModule();
                Module agent = Identity.class.getModule();
                Instrumentation given = instrumentation;
                if (given != null && !desktop.isOpen("javax.swing", agent)) {
                    given.redefineModule(desktop, Set.of(), Map.of(), Map.of("javax.swing", Set.of(agent)),
                            Set.of(), Map.of());
                }
                Field tree = row.getDeclaredField("tree");
                Field path = row.getDeclaredField("path");
                tree.setAccessible(true);
                path.setAccessible(true);
                treeRowTree = tree;
                treeRowPath = path;
                treeRow = row;
            } catch (ReflectiveOperationException | RuntimeException refused) {
                // Tree rows keep their object identity alone.
            }
        }
        opened = true;
    }

    private static Class<?> find(String name) {
        try {
            // Swing's own loader; not initialised here: the application decides when Swing starts.
            return Class.forName(name, false, AccessibleContext.class.getClassLoader());
        } catch (ClassNotFoundException | LinkageError absent) {
            return null;
        }
    }

    /** The context's place, or null when it has none; called where the context was read. */
    static Object placeOf(AccessibleContext context) {
        if (!opened) open();
        try {
            Class<?> row = treeRow;
            if (row != null && row.isInstance(context)) {
                Object tree = treeRowTree.get(context);
                Object path = treeRowPath.get(context);
                return tree == null || path == null ? null : new Place(tree, path);
            }
            Class<?> entry = listEntry;
            if (entry != null && entry.isInstance(context)) {
                Accessible parent = context.getAccessibleParent();
                int index = context.getAccessibleIndexInParent();
                if (!(parent instanceof JList) || index < 0) return null;
                ListModel<?> model = ((JList<?>) parent).getModel();
                if (model == null || index >= model.getSize()) return null;
                return new Place(parent, model.getElementAt(index));
            }
            Class<?> cell = tableCell;
            if (cell != null && cell.isInstance(context)) {
                Accessible parent = context.getAccessibleParent();
                int index = context.getAccessibleIndexInParent();
                return parent == null || index < 0 ? null : new Place(parent, index);
            }
        } catch (ReflectiveOperationException | RuntimeException unreadable) {
            return null;
        }
        return null;
    }
}
