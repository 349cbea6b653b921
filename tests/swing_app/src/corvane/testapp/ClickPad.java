package corvane.testapp;

import java.awt.BorderLayout;
import java.awt.Color;
import java.awt.Dimension;
import java.awt.FlowLayout;
import java.awt.Graphics;
import java.awt.event.InputEvent;
import java.awt.event.MouseAdapter;
import java.awt.event.MouseEvent;
import java.util.ArrayList;
import java.util.List;
import javax.swing.JButton;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JPanel;

/**
 * The frame "Click Pad" of the test application (opened by the command
 * open-click-pad; its own window, so the main frame's tree is unchanged), for
 * clicks at points of what has no accessible child:
 *   button "Pad Button" [pad-button]: counts presses; prints "pad button N"
 *       and sets the label [pad-label] to "Pad button pressed N times"
 *   label "Pad button pressed 0 times" [pad-label]
 *   panel [pad], accessible name "Click Pad Canvas", 300 x 200 pixels, no
 *       accessible children; listens to the mouse and keeps the log of the
 *       last gesture as its accessible description: the events it received,
 *       joined by "; ", each "KIND X,Y" for entered, exited and moved and
 *       "KIND X,Y BUTTON COUNT MODIFIERS" for pressed, released and clicked,
 *       with " popup" after a popup trigger (X,Y in the panel's coordinates;
 *       BUTTON left, middle or right; MODIFIERS "none" or the held keys in the
 *       order Shift+Ctrl+Alt+Meta). A gesture starts with the first entered,
 *       exited or moved event after a clicked one, so a double click's second
 *       press continues the gesture of its first click. Each clicked event is
 *       also printed as "pad clicked ...".
 */
final class ClickPad {
    static final String TITLE = "Click Pad";

    private ClickPad() {}

    static void open() {
        JFrame pad = new JFrame(TITLE);
        pad.setDefaultCloseOperation(JFrame.DISPOSE_ON_CLOSE);
        JLabel label = new JLabel("Pad button pressed 0 times");
        label.setName("pad-label");
        JButton button = new JButton("Pad Button");
        button.setName("pad-button");
        int[] presses = {0};
        button.addActionListener(e -> {
            presses[0]++;
            label.setText("Pad button pressed " + presses[0] + " times");
            SwingTestApp.say("pad button " + presses[0]);
        });
        JPanel top = new JPanel(new FlowLayout(FlowLayout.LEFT));
        top.add(button);
        top.add(label);
        pad.getContentPane().add(top, BorderLayout.NORTH);
        pad.getContentPane().add(new Canvas(), BorderLayout.CENTER);
        pad.pack();
        pad.setLocation(40, 40);
        pad.setVisible(true);
    }

    /** A painted surface whose only interface is the mouse. */
    private static final class Canvas extends JPanel {
        private static final long serialVersionUID = 1L;
        private final List<String> gesture = new ArrayList<>();
        /** Whether the last event was a clicked one. */
        private boolean gestureEnded = true;

        Canvas() {
            setName("pad");
            setPreferredSize(new Dimension(300, 200));
            setBackground(Color.WHITE);
            getAccessibleContext().setAccessibleName("Click Pad Canvas");
            MouseAdapter recorder = new MouseAdapter() {
                @Override public void mouseEntered(MouseEvent e) { record("entered", e); }
                @Override public void mouseExited(MouseEvent e) { record("exited", e); }
                @Override public void mouseMoved(MouseEvent e) { record("moved", e); }
                @Override public void mousePressed(MouseEvent e) { record("pressed", e); }
                @Override public void mouseReleased(MouseEvent e) { record("released", e); }
                @Override public void mouseClicked(MouseEvent e) { record("clicked", e); }
            };
            addMouseListener(recorder);
            addMouseMotionListener(recorder);
        }

        private void record(String kind, MouseEvent e) {
            int id = e.getID();
            boolean button = id == MouseEvent.MOUSE_PRESSED || id == MouseEvent.MOUSE_RELEASED
                    || id == MouseEvent.MOUSE_CLICKED;
            // The presses of a double click follow its first click: one gesture.
            if (gestureEnded && !button) gesture.clear();
            String entry = kind + " " + e.getX() + "," + e.getY();
            if (button) {
                entry += " " + buttonName(e.getButton()) + " " + e.getClickCount() + " " + modifiers(e);
                if (e.isPopupTrigger()) entry += " popup";
            }
            gesture.add(entry);
            gestureEnded = id == MouseEvent.MOUSE_CLICKED;
            getAccessibleContext().setAccessibleDescription(String.join("; ", gesture));
            if (gestureEnded) SwingTestApp.say("pad " + entry);
            repaint();
        }

        private static String buttonName(int button) {
            switch (button) {
                case MouseEvent.BUTTON1: return "left";
                case MouseEvent.BUTTON2: return "middle";
                case MouseEvent.BUTTON3: return "right";
                default: return "button" + button;
            }
        }

        private static String modifiers(MouseEvent e) {
            int held = e.getModifiersEx();
            List<String> names = new ArrayList<>();
            if ((held & InputEvent.SHIFT_DOWN_MASK) != 0) names.add("Shift");
            if ((held & InputEvent.CTRL_DOWN_MASK) != 0) names.add("Ctrl");
            if ((held & InputEvent.ALT_DOWN_MASK) != 0) names.add("Alt");
            if ((held & InputEvent.META_DOWN_MASK) != 0) names.add("Meta");
            return names.isEmpty() ? "none" : String.join("+", names);
        }

        @Override
        protected void paintComponent(Graphics g) {
            super.paintComponent(g);
            g.setColor(Color.DARK_GRAY);
            g.drawString(gesture.isEmpty() ? "click me" : gesture.get(gesture.size() - 1), 8, 16);
        }
    }
}
