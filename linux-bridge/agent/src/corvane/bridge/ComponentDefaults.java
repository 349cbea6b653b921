package corvane.bridge;

import java.awt.Component;
import java.awt.Container;
import javax.accessibility.Accessible;
import javax.accessibility.AccessibleContext;

/**
 * Answers that the JDK's default contexts of components work out by scanning
 * their parent, given here from what a walk already knows.
 *
 * A component's default index in parent (Component.AccessibleAWTComponent)
 * asks the parent's context for its children count and then for child after
 * child until it meets the component; a container's default children
 * (Container.AccessibleAWTContainer, which Swing's JComponent.AccessibleJComponent
 * only calls) copy the container's component array on every getAccessibleChild. So asking every child of a container n wide for
 * its index costs n^3 array steps, and listing its children n^2: a frame of a
 * thousand panels took seconds. A walk lists a container's children once and
 * knows each child's index.
 *
 * The shortcuts are taken only where the answer is the default's, decided per
 * class (cached): the context's class must inherit the very method of the
 * JDK's default (a class that declares its own, a table's cell, a tab, a list
 * item, is asked); the component must be the one whose context it is and
 * compare as itself (Object's equals); the parent's context must be the one the
 * default would ask, and list its children by the container default (so a
 * component appears once). Anything else is asked of the context as before.
 * Event thread only.
 */
final class ComponentDefaults {
    private ComponentDefaults() {}

    private static final String COMPONENT_CONTEXT = "java.awt.Component$AccessibleAWTComponent";
    private static final String CONTAINER_CONTEXT = "java.awt.Container$AccessibleAWTContainer";
    /** Its index and children methods (where it declares them: 17.0.21 does) only call the defaults. */
    private static final String SWING_CONTEXT = "javax.swing.JComponent$AccessibleJComponent";

    /** Whether the class's method `name` is declared by one of the JDK classes `declarers` (not overridden). */
    private static boolean inherited(Class<?> type, String name, String[] declarers, Class<?>... parameters) {
        try {
            Class<?> declaring = type.getMethod(name, parameters).getDeclaringClass();
            return declaring.getClassLoader() == null && java.util.Arrays.asList(declarers).contains(declaring.getName());
        } catch (NoSuchMethodException | RuntimeException unknown) {
            return false;
        }
    }

    private static final ClassValue<Boolean> DEFAULT_INDEX = new ClassValue<>() {
        @Override
        protected Boolean computeValue(Class<?> type) {
            return inherited(type, "getAccessibleIndexInParent", new String[] {COMPONENT_CONTEXT, SWING_CONTEXT});
        }
    };

    private static final ClassValue<Boolean> DEFAULT_CHILDREN = new ClassValue<>() {
        @Override
        protected Boolean computeValue(Class<?> type) {
            String[] declarers = {CONTAINER_CONTEXT, SWING_CONTEXT};
            return inherited(type, "getAccessibleChild", declarers, int.class)
                    && inherited(type, "getAccessibleChildrenCount", declarers);
        }
    };

    private static final ClassValue<Boolean> IDENTITY_EQUALS = new ClassValue<>() {
        @Override
        protected Boolean computeValue(Class<?> type) {
            try {
                return type.getMethod("equals", Object.class).getDeclaringClass() == Object.class;
            } catch (NoSuchMethodException | RuntimeException unknown) {
                return false;
            }
        }
    };

    /**
     * The accessible children of a container whose context lists them by the
     * container default, in that default's order (what getAccessibleChild(i)
     * answers for each i); null for any other context.
     */
    static Accessible[] plainChildren(AccessibleContext context, Accessible accessible) {
        if (!(accessible instanceof Container) || context == null || !DEFAULT_CHILDREN.get(context.getClass())) {
            return null;
        }
        Container container = (Container) accessible;
        if (container.getAccessibleContext() != context) return null;
        Component[] components = container.getComponents();
        int count = 0;
        for (Component component : components) {
            if (component instanceof Accessible) count++;
        }
        Accessible[] children = new Accessible[count];
        count = 0;
        for (Component component : components) {
            if (component instanceof Accessible) children[count++] = (Accessible) component;
        }
        return children;
    }

    /**
     * The context's index in its parent, as getAccessibleIndexInParent answers
     * it. `parent` and `index`: where the walk found the context (entry `index`
     * of `parent`'s plain children, `siblings`), or null and -1 when it does
     * not know.
     */
    static int indexInParent(AccessibleContext context, Accessible accessible, AccessibleContext parent,
            Accessible[] siblings, int index) {
        if (!(accessible instanceof Component) || !DEFAULT_INDEX.get(context.getClass())
                || !IDENTITY_EQUALS.get(accessible.getClass())
                || ((Component) accessible).getAccessibleContext() != context) {
            return context.getAccessibleIndexInParent();
        }
        // The default's own steps: no parent is -1; its parent's context is the one it scans.
        Accessible defaultParent = context.getAccessibleParent();
        if (defaultParent == null) return -1;
        AccessibleContext scanned = defaultParent.getAccessibleContext();
        if (scanned == null) return context.getAccessibleIndexInParent();
        if (scanned == parent && siblings != null && index >= 0 && index < siblings.length
                && siblings[index] == accessible) {
            return index;
        }
        Accessible[] children = plainChildren(scanned, defaultParent);
        if (children == null) return context.getAccessibleIndexInParent();
        for (int i = 0; i < children.length; i++) {
            if (children[i] == accessible) return i;
        }
        return -1;
    }
}
