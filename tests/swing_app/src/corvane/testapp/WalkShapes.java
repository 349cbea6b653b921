package corvane.testapp;

import java.awt.Component;
import java.awt.GridLayout;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import javax.accessibility.Accessible;
import javax.accessibility.AccessibleContext;
import javax.accessibility.AccessibleState;
import javax.accessibility.AccessibleStateSet;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JPanel;
import javax.swing.JScrollPane;
import javax.swing.JTable;

/**
 * Frame "Walk Shapes" (command open-shapes): shapes whose answers a walk
 * must not take from its own bookkeeping. Accessible names in quotes:
 *   panel "Wide": labels "w0" .. "w599", with a component that is not
 *       Accessible before every 100th label (so a label's index among the
 *       accessible children is not its index among the components), then
 *       the label "Own Index", whose context answers its index itself (77),
 *       and the label "Elsewhere", whose accessible parent is the panel
 *       "Other" (which does not list it: its index is -1)
 *   panel "Other": label "o0"
 *   panel "Reversed": labels "r0", "r1", "r2", listed by its context in
 *       reverse order ("r2" is child 0)
 *   table "Shapes Table", 40 rows x 3 columns, cells "r<r>c<c>", row 2
 *       selected with the lead at (2, 1); only the first rows show
 * Command cell-info ROW COLUMN prints what the JDK's own cell context of the
 * table answers, read on the event thread:
 *   "cell NAME|DESCRIPTION|ROLE|STATES|CHILDREN|INDEX" (role and states in
 *   US English, states sorted and comma-separated; a null text is empty).
 */
final class WalkShapes {
    private WalkShapes() {}

    static final String TITLE = "Walk Shapes";
    private static JTable table;

    static void open() {
        JFrame frame = new JFrame(TITLE);
        JPanel wide = new JPanel(new GridLayout(0, 20));
        wide.getAccessibleContext().setAccessibleName("Wide");
        JPanel other = new JPanel();
        other.getAccessibleContext().setAccessibleName("Other");
        other.add(new JLabel("o0"));
        for (int i = 0; i < 600; i++) {
            if (i % 100 == 0) wide.add(new NotAccessible());
            wide.add(new JLabel("w" + i));
        }
        wide.add(new OwnIndexLabel("Own Index"));
        JLabel elsewhere = new JLabel("Elsewhere");
        elsewhere.getAccessibleContext().setAccessibleParent(other);
        wide.add(elsewhere);
        JPanel reversed = new ReversedPanel();
        reversed.getAccessibleContext().setAccessibleName("Reversed");
        for (int i = 0; i < 3; i++) reversed.add(new JLabel("r" + i));
        String[][] cells = new String[40][3];
        for (int r = 0; r < cells.length; r++) {
            for (int c = 0; c < 3; c++) cells[r][c] = "r" + r + "c" + c;
        }
        table = new JTable(cells, new String[] {"A", "B", "C"});
        table.getAccessibleContext().setAccessibleName("Shapes Table");
        table.changeSelection(2, 1, false, false);
        JPanel content = new JPanel(new GridLayout(2, 2));
        content.add(new JScrollPane(wide));
        content.add(other);
        content.add(reversed);
        content.add(new JScrollPane(table));
        frame.getContentPane().add(content);
        frame.setSize(900, 500);
        frame.setVisible(true);
    }

    static String cellInfo(int row, int column) {
        AccessibleContext tableContext = table.getAccessibleContext();
        Accessible cell = tableContext.getAccessibleChild(row * table.getColumnCount() + column);
        AccessibleContext context = cell.getAccessibleContext();
        AccessibleStateSet states = context.getAccessibleStateSet();
        List<String> names = new ArrayList<>();
        for (AccessibleState state : states.toArray()) names.add(state.toDisplayString(Locale.US));
        names.sort(null);
        return "cell " + orEmpty(context.getAccessibleName()) + "|" + orEmpty(context.getAccessibleDescription()) + "|"
                + context.getAccessibleRole().toDisplayString(Locale.US) + "|" + String.join(",", names) + "|"
                + context.getAccessibleChildrenCount() + "|" + context.getAccessibleIndexInParent();
    }

    private static String orEmpty(String text) {
        return text == null ? "" : text;
    }

    /** A lightweight component that is not Accessible. */
    @SuppressWarnings("serial")
    private static final class NotAccessible extends Component {}

    /** A label whose context answers its index itself. */
    @SuppressWarnings("serial")
    private static final class OwnIndexLabel extends JLabel {
        OwnIndexLabel(String text) {
            super(text);
        }

        @Override
        public AccessibleContext getAccessibleContext() {
            if (accessibleContext == null) {
                accessibleContext = new AccessibleJLabel() {
                    @Override
                    public int getAccessibleIndexInParent() {
                        return 77;
                    }
                };
            }
            return accessibleContext;
        }
    }

    /** A panel whose context lists its children in reverse order. */
    @SuppressWarnings("serial")
    private static final class ReversedPanel extends JPanel {
        @Override
        public AccessibleContext getAccessibleContext() {
            if (accessibleContext == null) {
                accessibleContext = new AccessibleJPanel() {
                    @Override
                    public Accessible getAccessibleChild(int i) {
                        return super.getAccessibleChild(getAccessibleChildrenCount() - 1 - i);
                    }
                };
            }
            return accessibleContext;
        }
    }
}
