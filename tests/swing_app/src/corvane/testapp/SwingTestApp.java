/*
 * The Swing test application of the corvane tests, driven through its standard
 * input. Other test suites depend on its windows, names and commands: keep them
 * stable, and add rather than change.
 *
 * Windows and components (component ids in brackets, used by the commands):
 *   Frame "Corvane Swing Test" with
 *     menu bar: "File" (items "New Window", "Exit"), "Edit" (items "Copy", "Paste")
 *     button "Press Me" [press]: counts presses; prints "pressed N" and sets
 *         the label [counter] to "Pressed N times"
 *     label "Pressed 0 times" [counter]
 *     button "Open Modal" [open-modal]: opens the modal dialog "Modal Dialog"
 *         (label "Are you sure?", buttons "OK" [modal-ok] and "Cancel"
 *         [modal-cancel], which print "modal ok" / "modal cancel" and close it)
 *     check box "Check Me" [check]: prints "check true" / "check false"
 *     combo box [combo] with "Alpha", "Beta", "Gamma"
 *     text field [field] with "Field text"
 *     text area [long-text], accessible name "Long Text", holding the long
 *         text: 10000 UTF-16 units, unit i being '\n' when i % 100 == 99,
 *         U+00E9 when i % 1000 == 500, otherwise 'a' + i % 26; except that
 *         units 4095 and 4096 are the surrogate pair of U+1F600
 *     table [table], accessible name "Data Table", 4 rows x 3 columns
 *         ("Name", "Kind", "Size"; cell (r, c) = "r<r>c<c>")
 *     panel [dynamic], accessible name "Dynamic Panel", holding the button
 *         "Dynamic 0" [dyn:Dynamic 0]
 *     button "Open Dialog" [open-dialog]: opens the non-modal dialog
 *         "Test Dialog" as open-dialog does (its button "OK" closes it)
 *     tree [tree], accessible name "Test Tree": rows "Root" (expanded),
 *         "Fruits" (children "Apple", "Banana", "Cherry") and "Vegetables"
 *         (children "Carrot", "Potato"), both collapsed
 *     list [list], accessible name "Test List": "One" to "Five", nothing selected
 *     slider [slider], accessible name "Test Slider", 0 to 100, at 50
 *   The label [counter] is the label whose text changes: "Press Me" sets it.
 *   The table [table] shows its column headers (it sits in a scroll pane).
 *
 * Java system property corvane.testapp.securityManager=install: main installs
 * a security manager (System.setSecurityManager) before it builds any window,
 * as applications that sandbox their plug-ins do, and prints "security manager
 * installed"; start the JVM with -Djava.security.manager=allow and the policy
 * to apply.
 *     panel [swatch], accessible name "Colour Swatch", at the frame's right
 *         edge, 120 pixels wide, painted in the one solid colour SWATCH_RGB
 *         (0x1E90C8) with no border, for screenshots
 *     panel "Order Corner" at the frame's left edge (see OrderCorner.java)
 *
 * Commands, one per line; the last argument is the rest of the line:
 *   rename ID NAME        set the accessible name (fires a name change)
 *   describe ID TEXT      set the accessible description
 *   settext ID TEXT       set the text of a text component, label or button
 *   append ID TEXT        append to a text area
 *   enable ID | disable ID
 *   select ID | deselect ID   (check box)
 *   add TEXT              add a button TEXT [dyn:TEXT] to the dynamic panel
 *   remove TEXT           remove that button
 *   open-frame TITLE      open a frame with a button "Close" (disposes it)
 *   open-dialog TITLE     open a non-modal dialog with a button "OK"
 *                         (prints "dialog ok TITLE" and disposes it)
 *   open-modal            open "Modal Dialog" as the button does
 *   open-table ROWS COLUMNS TITLE
 *                         open a frame TITLE holding a table [big-table],
 *                         accessible name "Big Table", ROWS x COLUMNS cells
 *                         "r<r>c<c>" under headers "C0", "C1", ...
 *   expand ID ROW | collapse ID ROW   expand or collapse a tree row
 *   select-item ID INDEX  select row INDEX of a list, table or tree, or entry
 *                         INDEX of a combo box (-1: clear the selection)
 *   popup ID show|hide    open or close a combo box's popup list
 *   setcell ID ROW COLUMN TEXT   set a table cell's value
 *   setvalue ID N         set a slider's value (fires a value change)
 *   security              prints "security on" or "security off" (whether a
 *                         security manager is installed)
 *   close TITLE           dispose every window with that title
 *   hide TITLE            hide every showing window with that title, keeping
 *                         it for reuse (not disposed)
 *   sync                  nothing; its "done" line orders later reads
 *   sleep MILLIS          hold the event thread for MILLIS ms, printing
 *                         "sleeping" when it starts (a busy application)
 *   slow-child MILLIS     the next read of a child of the main frame's context
 *                         holds the thread that reads for MILLIS ms first,
 *                         printing "slow child read" when it starts and
 *                         "slow child read ended" before it returns
 *   open-form             open the frame "Order Form" (below)
 *   open-twins            open the frame "Twin Pages" (see TwinPages)
 *   open-click-pad        open the frame "Click Pad" (see ClickPad.java)
 *   keyboard WORD         the frame "Keyboard Form" (see KeyboardForm.java)
 *   open-shapes           open the frame "Walk Shapes" (WalkShapes.java)
 *   cell-info ROW COLUMN  print its table cell's own answers (WalkShapes.java)
 *   quit                  exit with status 0
 * Each command runs on the event thread and is then answered "done WORD"
 * (WORD is the command's first word), or "error MESSAGE" when it failed.
 * open-modal answers once the dialog is scheduled; wait for "opened TITLE".
 *
 * Frame "Order Form" (opened by open-form; its own window, so the main frame's
 * tree is unchanged), component ids in brackets:
 *   menu bar: "Options" (items "Reset", "Help"); opening and closing the menu
 *       print "menu open Options" / "menu closed Options"
 *   text field, accessible name "Customer" [form-customer], empty
 *   text field, accessible name "City" [form-city] with "Paris"
 *   list, accessible name "Fruits" [form-list] with "Apple", "Banana",
 *       "Cherry", "Damson" (multiple selection); prints "list ITEM,ITEM..."
 *       when the selection settles
 *   combo box, accessible name "Size" [form-combo] with "Small", "Medium",
 *       "Large"; prints "combo ITEM" when its value changes
 *   slider, accessible name "Volume" [form-slider], 0..100, value 40
 *   table, accessible name "People" [form-table], 25 rows x 3 columns
 *       ("Name", "Age", "City"; cell (r, c) = "name<r>", "<20 + r>", "city<r>")
 *   button "About" [form-about]: opens the dialog "About Order Form", which
 *       has a label and no button (closed only through its window)
 *
 * Other output: "ready" once the main frame is showing; "opened TITLE" and
 * "closed TITLE" for every window opened or closed; the lines named above.
 */
package corvane.testapp;

import java.awt.AWTEvent;
import java.awt.BorderLayout;
import java.awt.Color;
import java.awt.Component;
import java.awt.Container;
import java.awt.Dialog;
import java.awt.Dimension;
import java.awt.FlowLayout;
import java.awt.Frame;
import java.awt.GridLayout;
import java.awt.Toolkit;
import java.awt.Window;
import java.awt.event.ItemEvent;
import java.awt.event.WindowEvent;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import javax.swing.AbstractButton;
import javax.swing.JButton;
import javax.swing.JCheckBox;
import javax.swing.JComboBox;
import javax.swing.JComponent;
import javax.swing.JDialog;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JList;
import javax.swing.JMenu;
import javax.swing.JMenuBar;
import javax.swing.JMenuItem;
import javax.swing.JPanel;
import javax.swing.JScrollPane;
import javax.swing.JSlider;
import javax.swing.JList;
import javax.swing.JTable;
import javax.swing.JTextArea;
import javax.swing.JTextField;
import javax.swing.JTree;
import javax.swing.SwingUtilities;
import javax.swing.tree.DefaultMutableTreeNode;
import javax.swing.event.MenuEvent;
import javax.swing.event.MenuListener;
import javax.swing.text.JTextComponent;

public final class SwingTestApp {
    static final String MAIN_TITLE = "Corvane Swing Test";
    static final String MODAL_TITLE = "Modal Dialog";
    static final String DIALOG_TITLE = "Test Dialog";
    static final int SWATCH_RGB = 0x1E90C8;
    static final String FORM_TITLE = "Order Form";
    static final String ABOUT_TITLE = "About Order Form";

    private JFrame frame;
    private final KeyboardForm keyboard = new KeyboardForm();
    private JPanel dynamic;
    private JLabel counter;
    private int presses;

    public static void main(String[] arguments) throws Exception {
        SwingTestApp app = new SwingTestApp();
        Toolkit.getDefaultToolkit().addAWTEventListener(app::windowEvent, AWTEvent.WINDOW_EVENT_MASK);
        if ("install".equals(System.getProperty("corvane.testapp.securityManager"))) installSecurityManager();
        SwingUtilities.invokeAndWait(app::build);
        app.readCommands();
    }

    @SuppressWarnings("removal")
    private static void installSecurityManager() {
        System.setSecurityManager(new SecurityManager());
        say("security manager installed");
    }

    @SuppressWarnings("removal")
    private static boolean securityManagerInstalled() {
        return System.getSecurityManager() != null;
    }

    static synchronized void say(String line) {
        System.out.println(line);
        System.out.flush();
    }

    static String longText() {
        char[] units = new char[10_000];
        for (int i = 0; i < units.length; i++) {
            units[i] = i % 100 == 99 ? '\n' : i % 1000 == 500 ? '\u00e9' : (char) ('a' + i % 26);
        }
        units[4095] = '\uD83D';
        units[4096] = '\uDE00';
        return new String(units);
    }

    private void windowEvent(AWTEvent event) {
        Window window = (Window) event.getSource();
        String title = titleOf(window);
        if (event.getID() == WindowEvent.WINDOW_OPENED) {
            say("opened " + title);
            if (window == frame) say("ready");
        } else if (event.getID() == WindowEvent.WINDOW_CLOSED) {
            say("closed " + title);
        }
    }

    private static String titleOf(Window window) {
        if (window instanceof Frame) return ((Frame) window).getTitle();
        if (window instanceof Dialog) return ((Dialog) window).getTitle();
        return "";
    }

    private static <T extends Component> T named(T component, String id) {
        component.setName(id);
        return component;
    }

    /** Armed by slow-child: how long the next child read of the main frame's context is held. */
    private static final java.util.concurrent.atomic.AtomicLong slowChildMillis =
            new java.util.concurrent.atomic.AtomicLong();

    private static void holdChildRead() {
        long millis = slowChildMillis.getAndSet(0);
        if (millis <= 0) return;
        say("slow child read");
        try {
            Thread.sleep(millis);
        } catch (InterruptedException interrupted) {
            Thread.currentThread().interrupt();
        }
        say("slow child read ended");
    }

    private void build() {
        frame = new JFrame(MAIN_TITLE) {
            @Override
            public javax.accessibility.AccessibleContext getAccessibleContext() {
                if (accessibleContext == null) {
                    accessibleContext = new AccessibleJFrame() {
                        @Override
                        public javax.accessibility.Accessible getAccessibleChild(int i) {
                            holdChildRead();
                            return super.getAccessibleChild(i);
                        }
                    };
                }
                return accessibleContext;
            }
        };
        frame.setDefaultCloseOperation(JFrame.EXIT_ON_CLOSE);

        JMenuBar menus = new JMenuBar();
        JMenu file = new JMenu("File");
        file.add(new JMenuItem("New Window")).addActionListener(e -> openFrame("New Window"));
        file.add(new JMenuItem("Exit")).addActionListener(e -> System.exit(0));
        JMenu edit = new JMenu("Edit");
        edit.add(new JMenuItem("Copy"));
        edit.add(new JMenuItem("Paste"));
        menus.add(file);
        menus.add(edit);
        frame.setJMenuBar(menus);

        JPanel controls = new JPanel(new FlowLayout());
        JButton press = named(new JButton("Press Me"), "press");
        counter = named(new JLabel("Pressed 0 times"), "counter");
        press.addActionListener(e -> {
            presses++;
            counter.setText("Pressed " + presses + " times");
            say("pressed " + presses);
        });
        JButton openModal = named(new JButton("Open Modal"), "open-modal");
        openModal.addActionListener(e -> showModal());
        JCheckBox check = named(new JCheckBox("Check Me"), "check");
        check.addItemListener(e -> say("check " + check.isSelected()));
        JComboBox<String> combo = named(new JComboBox<>(new String[] {"Alpha", "Beta", "Gamma"}), "combo");
        JTextField field = named(new JTextField("Field text", 12), "field");
        controls.add(press);
        controls.add(counter);
        controls.add(openModal);
        controls.add(check);
        controls.add(combo);
        controls.add(field);
        JButton openDialog = named(new JButton("Open Dialog"), "open-dialog");
        openDialog.addActionListener(e -> openDialog(DIALOG_TITLE));
        controls.add(openDialog);
        JSlider slider = named(new JSlider(0, 100, 50), "slider");
        slider.getAccessibleContext().setAccessibleName("Test Slider");
        controls.add(slider);

        JTextArea area = named(new JTextArea(longText(), 8, 40), "long-text");
        area.getAccessibleContext().setAccessibleName("Long Text");
        String[] columns = {"Name", "Kind", "Size"};
        String[][] cells = new String[4][3];
        for (int r = 0; r < 4; r++) {
            for (int c = 0; c < 3; c++) cells[r][c] = "r" + r + "c" + c;
        }
        JTable table = named(new JTable(cells, columns), "table");
        table.getAccessibleContext().setAccessibleName("Data Table");
        dynamic = named(new JPanel(new FlowLayout()), "dynamic");
        dynamic.getAccessibleContext().setAccessibleName("Dynamic Panel");
        dynamic.add(named(new JButton("Dynamic 0"), "dyn:Dynamic 0"));

        DefaultMutableTreeNode root = new DefaultMutableTreeNode("Root");
        DefaultMutableTreeNode fruits = new DefaultMutableTreeNode("Fruits");
        for (String fruit : new String[] {"Apple", "Banana", "Cherry"}) fruits.add(new DefaultMutableTreeNode(fruit));
        DefaultMutableTreeNode vegetables = new DefaultMutableTreeNode("Vegetables");
        for (String vegetable : new String[] {"Carrot", "Potato"}) vegetables.add(new DefaultMutableTreeNode(vegetable));
        root.add(fruits);
        root.add(vegetables);
        JTree tree = named(new JTree(root), "tree");
        tree.getAccessibleContext().setAccessibleName("Test Tree");
        JList<String> list = named(new JList<>(new String[] {"One", "Two", "Three", "Four", "Five"}), "list");
        list.getAccessibleContext().setAccessibleName("Test List");

        JPanel middle = new JPanel(new GridLayout(1, 4));
        middle.add(new JScrollPane(area));
        middle.add(new JScrollPane(table));
        middle.add(new JScrollPane(tree));
        middle.add(new JScrollPane(list));
        frame.getContentPane().add(controls, BorderLayout.NORTH);
        frame.getContentPane().add(middle, BorderLayout.CENTER);
        frame.getContentPane().add(dynamic, BorderLayout.SOUTH);
        JPanel swatch = named(new JPanel(), "swatch");
        swatch.getAccessibleContext().setAccessibleName("Colour Swatch");
        swatch.setOpaque(true);
        swatch.setBackground(new Color(SWATCH_RGB));
        swatch.setPreferredSize(new Dimension(120, 90));
        frame.getContentPane().add(swatch, BorderLayout.EAST);
        frame.getContentPane().add(new OrderCorner(), BorderLayout.WEST);
        frame.setSize(1100, 500);
        frame.setLocation(20, 20);
        frame.setVisible(true);
    }

    private void showModal() {
        JDialog dialog = new JDialog(frame, MODAL_TITLE, true);
        JButton ok = named(new JButton("OK"), "modal-ok");
        JButton cancel = named(new JButton("Cancel"), "modal-cancel");
        ok.addActionListener(e -> {
            say("modal ok");
            dialog.dispose();
        });
        cancel.addActionListener(e -> {
            say("modal cancel");
            dialog.dispose();
        });
        JPanel buttons = new JPanel(new FlowLayout());
        buttons.add(ok);
        buttons.add(cancel);
        dialog.getContentPane().add(new JLabel("Are you sure?"), BorderLayout.CENTER);
        dialog.getContentPane().add(buttons, BorderLayout.SOUTH);
        dialog.setSize(300, 150);
        dialog.setLocationRelativeTo(frame);
        dialog.setVisible(true);  // runs the dialog's loop until it closes
    }

    private void openFrame(String title) {
        JFrame opened = new JFrame(title);
        JButton close = named(new JButton("Close"), "close");
        close.addActionListener(e -> opened.dispose());
        opened.getContentPane().add(new JLabel("A frame named " + title), BorderLayout.CENTER);
        opened.getContentPane().add(close, BorderLayout.SOUTH);
        opened.setSize(300, 150);
        opened.setVisible(true);
    }

    private void openDialog(String title) {
        JDialog opened = new JDialog(frame, title, false);
        JButton ok = named(new JButton("OK"), "dialog-ok");
        ok.addActionListener(e -> {
            say("dialog ok " + title);
            opened.dispose();
        });
        opened.getContentPane().add(ok, BorderLayout.CENTER);
        opened.setSize(250, 120);
        opened.setVisible(true);
    }

    private void openTable(String arguments) {
        String[] parts = arguments.split(" ", 3);
        int rows = Integer.parseInt(parts[0]);
        int columns = Integer.parseInt(parts[1]);
        String title = parts.length > 2 ? parts[2] : "Big Table";
        String[] headers = new String[columns];
        for (int c = 0; c < columns; c++) headers[c] = "C" + c;
        String[][] cells = new String[rows][columns];
        for (int r = 0; r < rows; r++) {
            for (int c = 0; c < columns; c++) cells[r][c] = "r" + r + "c" + c;
        }
        JFrame opened = new JFrame(title);
        JTable table = named(new JTable(cells, headers), "big-table");
        table.getAccessibleContext().setAccessibleName("Big Table");
        opened.getContentPane().add(new JScrollPane(table), BorderLayout.CENTER);
        opened.setSize(700, 400);
        opened.setLocation(60, 60);
        opened.setVisible(true);
    }

    private static void selectItem(Component target, int index) {
        if (target instanceof JList) {
            if (index < 0) ((JList<?>) target).clearSelection();
            else ((JList<?>) target).setSelectedIndex(index);
        } else if (target instanceof JTable) {
            if (index < 0) ((JTable) target).clearSelection();
            else ((JTable) target).setRowSelectionInterval(index, index);
        } else if (target instanceof JTree) {
            if (index < 0) ((JTree) target).clearSelection();
            else ((JTree) target).setSelectionRow(index);
        } else if (target instanceof JComboBox) {
            ((JComboBox<?>) target).setSelectedIndex(index);
        } else if (target instanceof javax.swing.JTabbedPane) {
            ((javax.swing.JTabbedPane) target).setSelectedIndex(index);
        } else {
            throw new IllegalArgumentException(target.getName() + " has no items");
        }
    }

    private void openForm() {
        JFrame form = new JFrame(FORM_TITLE);
        form.setDefaultCloseOperation(JFrame.DISPOSE_ON_CLOSE);
        JMenuBar menus = new JMenuBar();
        JMenu options = new JMenu("Options");
        options.add(new JMenuItem("Reset"));
        options.add(new JMenuItem("Help"));
        options.addMenuListener(new MenuListener() {
            @Override
            public void menuSelected(MenuEvent e) {
                say("menu open Options");
            }

            @Override
            public void menuDeselected(MenuEvent e) {
                say("menu closed Options");
            }

            @Override
            public void menuCanceled(MenuEvent e) {}
        });
        menus.add(options);
        form.setJMenuBar(menus);

        JTextField customer = named(new JTextField("", 14), "form-customer");
        customer.getAccessibleContext().setAccessibleName("Customer");
        JTextField city = named(new JTextField("Paris", 14), "form-city");
        city.getAccessibleContext().setAccessibleName("City");
        JList<String> list = named(new JList<>(new String[] {"Apple", "Banana", "Cherry", "Damson"}), "form-list");
        list.getAccessibleContext().setAccessibleName("Fruits");
        list.addListSelectionListener(e -> {
            if (!e.getValueIsAdjusting()) say("list " + String.join(",", list.getSelectedValuesList()));
        });
        JComboBox<String> size = named(new JComboBox<>(new String[] {"Small", "Medium", "Large"}), "form-combo");
        size.getAccessibleContext().setAccessibleName("Size");
        size.addItemListener(e -> {
            if (e.getStateChange() == ItemEvent.SELECTED) say("combo " + e.getItem());
        });
        JSlider volume = named(new JSlider(0, 100, 40), "form-slider");
        volume.getAccessibleContext().setAccessibleName("Volume");
        String[] columns = {"Name", "Age", "City"};
        String[][] cells = new String[25][3];
        for (int r = 0; r < 25; r++) {
            cells[r][0] = "name" + r;
            cells[r][1] = Integer.toString(20 + r);
            cells[r][2] = "city" + r;
        }
        JTable people = named(new JTable(cells, columns), "form-table");
        people.getAccessibleContext().setAccessibleName("People");
        JButton about = named(new JButton("About"), "form-about");
        about.addActionListener(e -> {
            JDialog dialog = new JDialog(form, ABOUT_TITLE, false);
            dialog.setDefaultCloseOperation(JDialog.DISPOSE_ON_CLOSE);
            dialog.getContentPane().add(new JLabel("Order Form 1.0"), BorderLayout.CENTER);
            dialog.setSize(250, 100);
            dialog.setVisible(true);
        });

        JPanel fields = new JPanel(new GridLayout(0, 2));
        fields.add(new JLabel("Customer"));
        fields.add(customer);
        fields.add(new JLabel("City"));
        fields.add(city);
        fields.add(new JLabel("Size"));
        fields.add(size);
        fields.add(new JLabel("Volume"));
        fields.add(volume);
        fields.add(about);
        form.getContentPane().add(fields, BorderLayout.NORTH);
        JPanel lists = new JPanel(new GridLayout(1, 2));
        lists.add(new JScrollPane(list));
        lists.add(new JScrollPane(people));
        form.getContentPane().add(lists, BorderLayout.CENTER);
        form.setSize(700, 450);
        form.setLocation(60, 60);
        form.setVisible(true);
    }

    private Component find(String id) {
        for (Window window : Window.getWindows()) {
            Component found = find(window, id);
            if (found != null) return found;
        }
        throw new IllegalArgumentException("no component " + id);
    }

    private static Component find(Component component, String id) {
        if (id.equals(component.getName())) return component;
        if (component instanceof Container) {
            for (Component child : ((Container) component).getComponents()) {
                Component found = find(child, id);
                if (found != null) return found;
            }
        }
        if (component instanceof JMenu) {
            for (Component item : ((JMenu) component).getMenuComponents()) {
                Component found = find(item, id);
                if (found != null) return found;
            }
        }
        return null;
    }

    private void readCommands() throws IOException {
        BufferedReader input = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        String line;
        while ((line = input.readLine()) != null) {
            if (line.isBlank()) continue;
            String[] parts = line.split(" ", 2);
            String word = parts[0];
            String rest = parts.length > 1 ? parts[1] : "";
            if (word.equals("quit")) System.exit(0);
            try {
                SwingUtilities.invokeAndWait(() -> run(word, rest));
                say("done " + word);
            } catch (Exception failure) {
                Throwable cause = failure.getCause() != null ? failure.getCause() : failure;
                say("error " + cause.getMessage());
            }
        }
        // Standard input closed: the test that drove us is gone.
        System.exit(0);
    }

    private void run(String word, String rest) {
        String[] split = rest.split(" ", 2);
        String id = split[0];
        String argument = split.length > 1 ? split[1] : "";
        switch (word) {
            case "rename":
                find(id).getAccessibleContext().setAccessibleName(argument);
                break;
            case "describe":
                find(id).getAccessibleContext().setAccessibleDescription(argument);
                break;
            case "settext": {
                Component target = find(id);
                if (target instanceof JTextComponent) ((JTextComponent) target).setText(argument);
                else if (target instanceof JLabel) ((JLabel) target).setText(argument);
                else if (target instanceof AbstractButton) ((AbstractButton) target).setText(argument);
                else throw new IllegalArgumentException(id + " has no text");
                break;
            }
            case "append":
                ((JTextArea) find(id)).append(argument);
                break;
            case "enable":
            case "disable":
                find(id).setEnabled(word.equals("enable"));
                break;
            case "select":
            case "deselect":
                ((AbstractButton) find(id)).setSelected(word.equals("select"));
                break;
            case "add":
                dynamic.add(named(new JButton(rest), "dyn:" + rest));
                dynamic.revalidate();
                break;
            case "remove":
                dynamic.remove(find("dyn:" + rest));
                dynamic.revalidate();
                dynamic.repaint();
                break;
            case "open-frame":
                openFrame(rest);
                break;
            case "open-dialog":
                openDialog(rest);
                break;
            case "open-modal":
                SwingUtilities.invokeLater(this::showModal);
                break;
            case "open-table":
                openTable(rest);
                break;
            case "expand":
            case "collapse": {
                JTree tree = (JTree) find(id);
                int row = Integer.parseInt(argument.trim());
                if (word.equals("expand")) tree.expandRow(row);
                else tree.collapseRow(row);
                break;
            }
            case "select-item":
                selectItem(find(id), Integer.parseInt(argument.trim()));
                break;
            case "popup":
                ((JComboBox<?>) find(id)).setPopupVisible(argument.trim().equals("show"));
                break;
            case "setvalue":
                ((JSlider) find(id)).setValue(Integer.parseInt(argument.trim()));
                break;
            case "security":
                say("security " + (securityManagerInstalled() ? "on" : "off"));
                break;
            case "setcell": {
                String[] cell = argument.split(" ", 3);
                ((JTable) find(id)).setValueAt(cell.length > 2 ? cell[2] : "", Integer.parseInt(cell[0]),
                        Integer.parseInt(cell[1]));
                break;
            }
            case "close":
                for (Window window : Window.getWindows()) {
                    if (window.isDisplayable() && rest.equals(titleOf(window))) window.dispose();
                }
                break;
            case "hide":
                for (Window window : Window.getWindows()) {
                    if (window.isShowing() && rest.equals(titleOf(window))) window.setVisible(false);
                }
                break;
            case "open-form":
                openForm();
                break;
            case "open-twins":
                TwinPages.open();
                break;
            case "open-click-pad":
                ClickPad.open();
                break;
            case "keyboard":
                keyboard.run(rest);
                break;
            case "open-shapes":
                WalkShapes.open();
                break;
            case "cell-info":
                say(WalkShapes.cellInfo(Integer.parseInt(id), Integer.parseInt(argument.trim())));
                break;
            case "sync":
                break;
            case "slow-child":
                slowChildMillis.set(Long.parseLong(rest.trim()));
                break;
            case "sleep":
                say("sleeping");
                try {
                    Thread.sleep(Long.parseLong(rest.trim()));
                } catch (InterruptedException interrupted) {
                    Thread.currentThread().interrupt();
                }
                break;
            default:
                throw new IllegalArgumentException("unknown command " + word);
        }
        if (word.equals("settext") || word.equals("rename")) ((JComponent) frame.getContentPane()).revalidate();
    }
}
