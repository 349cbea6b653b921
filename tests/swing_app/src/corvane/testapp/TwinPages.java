package corvane.testapp;

import java.awt.GridLayout;
import javax.swing.JButton;
import javax.swing.JFrame;
import javax.swing.JPanel;
import javax.swing.JTabbedPane;
import javax.swing.JTextField;

/**
 * The frame "Twin Pages" (opened by the command open-twins): a tabbed pane
 * [twins-tabs] whose two pages, "First" and "Second", hold controls of the
 * same names, as real applications' tabbed panes, card layouts and reused
 * dialogs do. Only the selected page shows; the other page's controls stay in
 * the accessibility tree, not showing.
 *   button "Apply" [twin-apply-first], [twin-apply-second]: prints "apply first"
 *       or "apply second"
 *   text field, accessible name "Amount" [twin-amount-first] with "1",
 *       [twin-amount-second] with "2"
 *   button "Locked" [twin-locked-first], [twin-locked-second]: disabled;
 *       "enable ID" turns one on (it then prints "locked first" or
 *       "locked second" when pressed)
 * Switch pages with "select-item twins-tabs INDEX".
 */
final class TwinPages {
    static final String TITLE = "Twin Pages";

    private TwinPages() {}

    static JFrame open() {
        JFrame frame = new JFrame(TITLE);
        frame.setDefaultCloseOperation(JFrame.DISPOSE_ON_CLOSE);
        JTabbedPane tabs = new JTabbedPane();
        tabs.setName("twins-tabs");
        tabs.getAccessibleContext().setAccessibleName("Pages");
        tabs.addTab("First", page("first", "1"));
        tabs.addTab("Second", page("second", "2"));
        frame.getContentPane().add(tabs);
        frame.setSize(420, 220);
        frame.setLocation(80, 80);
        frame.setVisible(true);
        return frame;
    }

    private static JPanel page(String which, String amount) {
        JPanel page = new JPanel(new GridLayout(3, 1));
        JButton apply = new JButton("Apply");
        apply.setName("twin-apply-" + which);
        apply.addActionListener(e -> SwingTestApp.say("apply " + which));
        JTextField field = new JTextField(amount, 10);
        field.setName("twin-amount-" + which);
        field.getAccessibleContext().setAccessibleName("Amount");
        JButton locked = new JButton("Locked");
        locked.setName("twin-locked-" + which);
        locked.setEnabled(false);
        locked.addActionListener(e -> SwingTestApp.say("locked " + which));
        page.add(apply);
        page.add(field);
        page.add(locked);
        return page;
    }
}
