/*
 * The frame "Keyboard Form" of the Swing test application, for typing and focus, driven by the
 * command "keyboard WORD" (WORD: open | pad-log | commit-value), each answered "done keyboard".
 *
 *   keyboard open          open the frame (its own window, so the other frames' trees are unchanged)
 *   keyboard pad-log       print "pad-log EVENTS": the key events the pad received since the last
 *                          pad-log, in order, separated by blanks, and forget them. An event is
 *                          P (pressed), T (typed) or R (released); then, for P and R, the key code
 *                          in decimal; then the character in single quotes when it has one; then
 *                          "+" and the held modifiers (S shift, C ctrl, A alt, M meta) when any is.
 *                          Example, "A" typed with Shift: P16+S P65'A'+S T'A'+S R65'A'+S R16
 *   keyboard commit-value  print "commit-value VALUE|TEXT": the commit field's committed value and
 *                          its text
 *
 * Components (accessible names):
 *   text field "Commit Field", a formatted field holding "start" that commits its text (to its
 *       value) only when it loses the focus or on Enter; each commit prints "committed VALUE" and
 *       renames the label below
 *   label "Committed: VALUE", the commit field's committed value
 *   button "Next", after the commit field in the focus order
 *   panel "Typed Pad": a focusable component that reads only typed characters (KEY_TYPED; it
 *       ignores pressed and released keys, as many editors do) and only while it has the focus;
 *       its accessible description is the text typed into it (a backspace removes the last unit)
 *   text field "Plain Field", empty, an ordinary text field
 *   tabbed pane with the tabs "Shown" (a label) and "Hidden" (the text field "Hidden Field",
 *       focusable but never showing, since its tab is not selected)
 */
package corvane.testapp;

import java.awt.BorderLayout;
import java.awt.Color;
import java.awt.Dimension;
import java.awt.GridLayout;
import java.awt.event.FocusAdapter;
import java.awt.event.FocusEvent;
import java.awt.event.KeyAdapter;
import java.awt.event.KeyEvent;
import java.awt.event.MouseAdapter;
import java.awt.event.MouseEvent;
import java.util.ArrayList;
import java.util.List;
import javax.accessibility.AccessibleContext;
import javax.swing.BorderFactory;
import javax.swing.JButton;
import javax.swing.JComponent;
import javax.swing.JFormattedTextField;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JPanel;
import javax.swing.JTabbedPane;
import javax.swing.JTextField;

final class KeyboardForm {
    static final String TITLE = "Keyboard Form";

    private final List<String> padLog = new ArrayList<>();
    private JFormattedTextField commitField;

    /** Runs one "keyboard" command on the event thread. */
    void run(String word) {
        switch (word.trim()) {
            case "open": open(); break;
            case "pad-log":
                SwingTestApp.say("pad-log " + String.join(" ", padLog));
                padLog.clear();
                break;
            case "commit-value":
                SwingTestApp.say("commit-value " + commitField.getValue() + "|" + commitField.getText());
                break;
            default: throw new IllegalArgumentException("unknown keyboard command " + word);
        }
    }

    private void open() {
        JFrame form = new JFrame(TITLE);
        form.setDefaultCloseOperation(JFrame.DISPOSE_ON_CLOSE);

        commitField = new JFormattedTextField("start");
        commitField.setFocusLostBehavior(JFormattedTextField.COMMIT);
        commitField.getAccessibleContext().setAccessibleName("Commit Field");
        JLabel committed = new JLabel("Committed: start");
        commitField.addPropertyChangeListener("value", e -> {
            committed.setText("Committed: " + e.getNewValue());
            SwingTestApp.say("committed " + e.getNewValue());
        });
        JButton next = new JButton("Next");

        TypedPad pad = new TypedPad();
        JTextField plain = new JTextField("", 14);
        plain.getAccessibleContext().setAccessibleName("Plain Field");
        JTextField hidden = new JTextField("", 14);
        hidden.getAccessibleContext().setAccessibleName("Hidden Field");
        JTabbedPane tabs = new JTabbedPane();
        tabs.addTab("Shown", new JLabel("Nothing to type here"));
        tabs.addTab("Hidden", hidden);

        JPanel fields = new JPanel(new GridLayout(0, 1));
        fields.add(commitField);
        fields.add(committed);
        fields.add(next);
        fields.add(plain);
        form.getContentPane().add(fields, BorderLayout.NORTH);
        form.getContentPane().add(pad, BorderLayout.CENTER);
        form.getContentPane().add(tabs, BorderLayout.SOUTH);
        form.setSize(420, 420);
        form.setLocation(700, 60);
        form.setVisible(true);
    }

    private static String token(KeyEvent e) {
        StringBuilder token = new StringBuilder();
        switch (e.getID()) {
            case KeyEvent.KEY_PRESSED: token.append('P').append(e.getKeyCode()); break;
            case KeyEvent.KEY_RELEASED: token.append('R').append(e.getKeyCode()); break;
            default: token.append('T'); break;
        }
        if (e.getKeyChar() != KeyEvent.CHAR_UNDEFINED) token.append('\'').append(e.getKeyChar()).append('\'');
        String held = (e.isShiftDown() ? "S" : "") + (e.isControlDown() ? "C" : "") + (e.isAltDown() ? "A" : "")
                + (e.isMetaDown() ? "M" : "");
        if (!held.isEmpty()) token.append('+').append(held);
        return token.toString();
    }

    /** Reads typed characters only, and only while it owns the focus. */
    private final class TypedPad extends JComponent implements javax.accessibility.Accessible {
        private static final long serialVersionUID = 1L;
        private final StringBuilder typed = new StringBuilder();

        TypedPad() {
            setFocusable(true);
            setOpaque(true);
            setBackground(Color.WHITE);
            setPreferredSize(new Dimension(400, 120));
            setBorder(BorderFactory.createTitledBorder("Typed Pad"));
            getAccessibleContext().setAccessibleName("Typed Pad");
            addMouseListener(new MouseAdapter() {
                @Override
                public void mousePressed(MouseEvent e) {
                    requestFocusInWindow();
                }
            });
            addFocusListener(new FocusAdapter() {
                @Override
                public void focusGained(FocusEvent e) {
                    repaint();
                }
            });
            addKeyListener(new KeyAdapter() {
                @Override
                public void keyPressed(KeyEvent e) {
                    padLog.add(token(e));
                }

                @Override
                public void keyReleased(KeyEvent e) {
                    padLog.add(token(e));
                }

                @Override
                public void keyTyped(KeyEvent e) {
                    padLog.add(token(e));
                    if (!isFocusOwner()) return;
                    char c = e.getKeyChar();
                    if (c == '\b') {
                        if (typed.length() > 0) typed.setLength(typed.length() - 1);
                    } else {
                        typed.append(c);
                    }
                    getAccessibleContext().setAccessibleDescription(typed.toString());
                }
            });
        }

        @Override
        public AccessibleContext getAccessibleContext() {
            if (accessibleContext == null) accessibleContext = new AccessibleJComponent() {
                private static final long serialVersionUID = 1L;

                @Override
                public javax.accessibility.AccessibleRole getAccessibleRole() {
                    return javax.accessibility.AccessibleRole.PANEL;
                }
            };
            return accessibleContext;
        }

        @Override
        protected void paintComponent(java.awt.Graphics g) {
            g.setColor(getBackground());
            g.fillRect(0, 0, getWidth(), getHeight());
            g.setColor(Color.BLACK);
            g.drawString(typed.toString(), 12, 40);
        }
    }
}
