package corvane.bridge;

import java.awt.Dialog;
import java.awt.Frame;
import java.awt.Window;
import java.lang.ref.WeakReference;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.WeakHashMap;
import javax.accessibility.AccessibleContext;

/**
 * Stable window ids: each top-level window gets the next id (from 1) the first
 * time it is seen and keeps it for its life; ids are never reused within a JVM,
 * so a window handle of a closed window can never name a newer window. Used on
 * the AWT event thread only.
 */
final class WindowRegistry {
    private final Map<Window, Integer> ids = new WeakHashMap<>();
    private final Map<Integer, WeakReference<Window>> windows = new HashMap<>();
    private int nextId = 1;

    int idOf(Window window) {
        Integer id = ids.get(window);
        if (id == null) {
            id = nextId++;
            ids.put(window, id);
            windows.put(id, new WeakReference<>(window));
        }
        return id;
    }

    /** The showing window with this id, or null. */
    Window showing(int id) {
        WeakReference<Window> ref = windows.get(id);
        Window window = ref == null ? null : ref.get();
        if (ref != null && window == null) windows.remove(id);
        return window != null && window.isShowing() ? window : null;
    }

    /** The showing top-level windows in creation order. */
    List<Window> showingWindows() {
        List<Window> result = new ArrayList<>();
        for (Window window : Window.getWindows()) {
            if (window.isShowing()) result.add(window);
        }
        return result;
    }

    /** The window whose own context this is, or null. */
    Window ownerOf(AccessibleContext context) {
        for (Window window : Window.getWindows()) {
            if (window.getAccessibleContext() == context) return window;
        }
        return null;
    }

    static String title(Window window) {
        String title = null;
        if (window instanceof Frame) title = ((Frame) window).getTitle();
        else if (window instanceof Dialog) title = ((Dialog) window).getTitle();
        return title == null ? "" : title;
    }
}
