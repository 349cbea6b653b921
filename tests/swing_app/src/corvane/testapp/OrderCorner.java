package corvane.testapp;

import java.awt.BorderLayout;
import java.awt.Component;
import java.awt.FlowLayout;
import java.awt.Window;
import javax.swing.BorderFactory;
import javax.swing.Box;
import javax.swing.BoxLayout;
import javax.swing.JButton;
import javax.swing.JComboBox;
import javax.swing.JDialog;
import javax.swing.JLabel;
import javax.swing.JMenu;
import javax.swing.JMenuBar;
import javax.swing.JMenuItem;
import javax.swing.JPanel;
import javax.swing.SwingUtilities;

/**
 * The panel "Order Corner" at the main frame's left edge: what a user reaches
 * only through a popup or a window that opens, for the recorder. Each choice
 * prints a line and shows in the label [order-said] ("Nothing ordered" at
 * first):
 *   menu bar [order-menus] with the menu "Drinks" [drinks]: items "Tea" and
 *       "Coffee" and the submenu "Juice" with the item "Orange"; an item prints
 *       "drink ITEM" and says "Drink: ITEM"
 *   combo box, accessible name "Cup Size" [cup], with "Small", "Medium",
 *       "Large" ("Small" chosen); prints "cup ITEM" and says "Cup: ITEM" when
 *       the choice changes
 *   button "Confirm Order" [confirm]: opens the non-modal dialog "Confirm
 *       Order" (label "Send the order?", buttons "Send" and "Back", which
 *       print "confirm send" / "confirm back", say "Sent" / "Not sent" and
 *       dispose it)
 */
final class OrderCorner extends JPanel {
    private static final long serialVersionUID = 1L;
    static final String DIALOG_TITLE = "Confirm Order";

    private final JLabel said = new JLabel("Nothing ordered");

    OrderCorner() {
        setLayout(new BoxLayout(this, BoxLayout.Y_AXIS));
        setBorder(BorderFactory.createEmptyBorder(4, 4, 4, 4));
        getAccessibleContext().setAccessibleName("Order Corner");

        JMenuBar menus = new JMenuBar();
        menus.setName("order-menus");
        JMenu drinks = new JMenu("Drinks");
        drinks.setName("drinks");
        drinks.add(drink("Tea"));
        drinks.add(drink("Coffee"));
        JMenu juice = new JMenu("Juice");
        juice.add(drink("Orange"));
        drinks.add(juice);
        menus.add(drinks);
        add(left(menus));

        JComboBox<String> cup = new JComboBox<>(new String[] {"Small", "Medium", "Large"});
        cup.setName("cup");
        cup.getAccessibleContext().setAccessibleName("Cup Size");
        cup.addActionListener(e -> {
            String chosen = String.valueOf(cup.getSelectedItem());
            SwingTestApp.say("cup " + chosen);
            said.setText("Cup: " + chosen);
        });
        add(left(cup));

        JButton confirm = new JButton("Confirm Order");
        confirm.setName("confirm");
        confirm.addActionListener(e -> openDialog());
        add(left(confirm));

        said.setName("order-said");
        add(left(said));
        add(Box.createVerticalGlue());
    }

    private JMenuItem drink(String name) {
        JMenuItem item = new JMenuItem(name);
        item.addActionListener(e -> {
            SwingTestApp.say("drink " + name);
            said.setText("Drink: " + name);
        });
        return item;
    }

    private static JPanel left(Component component) {
        JPanel row = new JPanel(new FlowLayout(FlowLayout.LEFT, 0, 2));
        row.add(component);
        row.setMaximumSize(row.getPreferredSize());
        row.setAlignmentX(LEFT_ALIGNMENT);
        return row;
    }

    private void openDialog() {
        Window owner = SwingUtilities.getWindowAncestor(this);
        JDialog dialog = new JDialog(owner, DIALOG_TITLE);
        JPanel buttons = new JPanel(new FlowLayout());
        buttons.add(answer(dialog, "Send", "confirm send", "Sent"));
        buttons.add(answer(dialog, "Back", "confirm back", "Not sent"));
        dialog.getContentPane().add(new JLabel("Send the order?"), BorderLayout.CENTER);
        dialog.getContentPane().add(buttons, BorderLayout.SOUTH);
        dialog.setSize(260, 120);
        dialog.setLocationRelativeTo(owner);
        dialog.setVisible(true);
    }

    private JButton answer(JDialog dialog, String name, String line, String outcome) {
        JButton button = new JButton(name);
        button.addActionListener(e -> {
            SwingTestApp.say(line);
            said.setText(outcome);
            dialog.dispose();
        });
        return button;
    }
}
