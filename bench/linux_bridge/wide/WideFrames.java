/*
 * Generated windows of a given size for the walk benchmarks, started with the
 * bridge agent. Commands, one a line on standard input, each answered by
 * "done WORD" on standard output ("failed WORD" when it cannot be done):
 *   panels N TITLE   a frame of N/10 panels of 9 labels each (N real components),
 *                    all in one content panel: one container N/10 wide
 *   table N TITLE    a frame holding a table of N/10 rows of 10 cells
 *   floor K TITLE    walks that frame's accessibility tree K times on the event
 *                    thread, reading what a walk reads of every node (its child,
 *                    name, description, role, states, children count, bounds and
 *                    interfaces; the index in parent is the walk's), and prints
 *                    "floor NODES MS" with the fastest walk's milliseconds: the
 *                    floor of a walk over the bridge, with no socket in between
 *   tick MS TITLE    renames that frame's first label every MS milliseconds
 *                    (a name change event each time), until the frame closes
 *   close TITLE      disposes of that frame
 *   main CLASS       runs CLASS.main with no arguments (an application on the
 *                    class path, SwingSet2 say, whose frame `floor` then walks)
 * Prints "ready" once it reads commands.
 * Usage: java -cp wide-frames.jar WideFrames
 */
import java.awt.Component;
import java.awt.EventQueue;
import java.awt.Frame;
import java.awt.GridLayout;
import java.awt.Point;
import java.awt.Window;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayDeque;
import javax.accessibility.Accessible;
import javax.accessibility.AccessibleComponent;
import javax.accessibility.AccessibleContext;
import javax.accessibility.AccessibleRole;
import javax.accessibility.AccessibleStateSet;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JPanel;
import javax.swing.JScrollPane;
import javax.swing.JTable;
import javax.swing.table.AbstractTableModel;

public final class WideFrames {
    public static void main(String[] arguments) throws Exception {
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        System.out.println("ready");
        System.out.flush();
        for (String line; (line = in.readLine()) != null; ) {
            String[] words = line.trim().split(" ", 3);
            if (words[0].isEmpty()) continue;
            String word = words[0];
            boolean done;
            try {
                done = run(words);
            } catch (Exception failed) {
                System.err.println("WideFrames: " + line + ": " + failed);
                done = false;
            }
            System.out.println((done ? "done " : "failed ") + word);
            System.out.flush();
        }
        System.exit(0);
    }

    private static boolean run(String[] words) throws Exception {
        switch (words[0]) {
            case "panels":
            case "table": {
                int nodes = Integer.parseInt(words[1]);
                String title = words[2];
                boolean[] shown = {false};
                EventQueue.invokeAndWait(() -> {
                    JFrame frame = new JFrame(title);
                    frame.setDefaultCloseOperation(JFrame.DISPOSE_ON_CLOSE);
                    if (words[0].equals("panels")) {
                        JPanel all = new JPanel(new GridLayout(0, 50));
                        for (int p = 0; p < nodes / 10; p++) {
                            JPanel panel = new JPanel(new GridLayout(3, 3));
                            for (int l = 0; l < 9; l++) panel.add(new JLabel(p + "." + l));
                            all.add(panel);
                        }
                        frame.getContentPane().add(new JScrollPane(all));
                    } else {
                        int rows = nodes / 10;
                        JTable table = new JTable(new AbstractTableModel() {
                            @Override
                            public int getRowCount() {
                                return rows;
                            }

                            @Override
                            public int getColumnCount() {
                                return 10;
                            }

                            @Override
                            public Object getValueAt(int row, int column) {
                                return row + "," + column;
                            }
                        });
                        frame.getContentPane().add(new JScrollPane(table));
                    }
                    frame.setSize(800, 600);
                    frame.setVisible(true);
                    shown[0] = true;
                });
                return shown[0];
            }
            case "floor": {
                int times = Integer.parseInt(words[1]);
                String title = words[2];
                long[] result = {-1, Long.MAX_VALUE};
                EventQueue.invokeAndWait(() -> {
                    Window window = find(title);
                    if (window == null) return;
                    for (int k = 0; k < times; k++) {
                        long start = System.nanoTime();
                        long nodes = walk(window.getAccessibleContext());
                        long took = System.nanoTime() - start;
                        result[0] = nodes;
                        result[1] = Math.min(result[1], took);
                    }
                });
                if (result[0] < 0) return false;
                System.out.printf("floor %d %.3f%n", result[0], result[1] / 1e6);
                return true;
            }
            case "tick": {
                int millis = Integer.parseInt(words[1]);
                String title = words[2];
                boolean[] started = {false};
                EventQueue.invokeAndWait(() -> {
                    Window window = find(title);
                    JLabel label = window == null ? null : firstLabel(window);
                    if (label == null) return;
                    int[] count = {0};
                    javax.swing.Timer timer = new javax.swing.Timer(millis, null);
                    timer.addActionListener(e -> {
                        if (!window.isDisplayable()) {
                            timer.stop();
                            return;
                        }
                        label.setText("tick " + ++count[0]);
                    });
                    timer.start();
                    started[0] = true;
                });
                return started[0];
            }
            case "main": {
                Class.forName(words[1]).getMethod("main", String[].class).invoke(null, (Object) new String[0]);
                return true;
            }
            case "close": {
                String title = words.length > 2 ? words[1] + " " + words[2] : words[1];  // the rest of the line
                EventQueue.invokeAndWait(() -> {
                    Window window = find(title);
                    if (window != null) window.dispose();
                });
                return true;
            }
            default:
                return false;
        }
    }

    private static JLabel firstLabel(Component component) {
        if (component instanceof JLabel) return (JLabel) component;
        if (component instanceof java.awt.Container) {
            for (Component child : ((java.awt.Container) component).getComponents()) {
                JLabel found = firstLabel(child);
                if (found != null) return found;
            }
        }
        return null;
    }

    private static Window find(String title) {
        for (Window window : Window.getWindows()) {
            if (window instanceof Frame && window.isShowing() && title.equals(((Frame) window).getTitle())) {
                return window;
            }
        }
        return null;
    }

    /** Depth first, as the agent's subtree requests go; returns the nodes read, the root's included. */
    private static long walk(AccessibleContext root) {
        long nodes = 1;
        int[] sink = {0};
        ArrayDeque<Object[]> pending = new ArrayDeque<>();
        pending.push(new Object[] {root, read(root, 0, sink)});
        while (!pending.isEmpty()) {
            Object[] parent = pending.pop();
            AccessibleContext parentContext = (AccessibleContext) parent[0];
            int count = (Integer) parent[1];
            for (int i = count - 1; i >= 0; i--) {
                Accessible child = parentContext.getAccessibleChild(i);
                AccessibleContext context = child == null ? null : child.getAccessibleContext();
                if (context == null) continue;
                nodes++;
                int children = read(context, i, sink);
                if (children > 0) pending.push(new Object[] {context, children});
            }
        }
        if (sink[0] == 42) System.out.print("");  // keeps the reads
        return nodes;
    }

    /** Reads a node as the agent does; returns its children count. */
    private static int read(AccessibleContext context, int index, int[] into) {
        int sink = index;
        String name = context.getAccessibleName();
        String description = context.getAccessibleDescription();
        AccessibleRole role = context.getAccessibleRole();
        AccessibleStateSet states = context.getAccessibleStateSet();
        AccessibleComponent component = context.getAccessibleComponent();
        if (component != null) {
            try {
                Point location = component.getLocationOnScreen();
                if (location != null) sink += location.x;
                java.awt.Dimension size = component.getSize();
                if (size != null) sink += size.width;
            } catch (RuntimeException notShowing) {
                // As the agent: no position.
            }
        }
        if (context.getAccessibleValue() != null) sink++;
        if (context.getAccessibleAction() != null) sink++;
        if (context.getAccessibleSelection() != null) sink++;
        if (context.getAccessibleTable() != null) sink++;
        if (context.getAccessibleText() != null) sink++;
        int children = context.getAccessibleChildrenCount();
        if (name != null) sink += name.length();
        if (description != null) sink += description.length();
        if (role != null) sink += System.identityHashCode(role);
        if (states != null) sink += states.toArray().length;
        into[0] += sink;
        return children;
    }
}
