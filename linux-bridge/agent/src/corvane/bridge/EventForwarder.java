package corvane.bridge;

import java.beans.PropertyChangeEvent;
import java.beans.PropertyChangeListener;
import java.util.Collections;
import java.util.Locale;
import java.util.Set;
import java.util.WeakHashMap;
import javax.accessibility.Accessible;
import javax.accessibility.AccessibleContext;
import javax.accessibility.AccessibleState;

/**
 * Forwards name, description, state, text and child changes of every context
 * handed out to the connections that subscribed to that kind. One listener
 * object, attached once per context (contexts are held weakly). Each forwarded
 * event carries fresh handles (event object, source, old and new child) owned
 * by the receiving connection. Thread-safe: events fire on whatever thread the
 * application changes its components from.
 */
final class EventForwarder implements PropertyChangeListener {
    private final Set<AccessibleContext> attached = Collections.newSetFromMap(new WeakHashMap<>());
    private final HandleTable handles;
    private final ConnectionSet connections;

    interface ConnectionSet {
        Iterable<Connection> all();
    }

    EventForwarder(HandleTable handles, ConnectionSet connections) {
        this.handles = handles;
        this.connections = connections;
    }

    void attach(AccessibleContext context) {
        boolean fresh;
        synchronized (attached) {
            fresh = attached.add(context);
        }
        if (fresh) context.addPropertyChangeListener(this);
    }

    private static int kindOf(String property) {
        if (property == null) return 0;
        switch (property) {
            case AccessibleContext.ACCESSIBLE_NAME_PROPERTY: return Wire.EVENT_NAME;
            case AccessibleContext.ACCESSIBLE_DESCRIPTION_PROPERTY: return Wire.EVENT_DESCRIPTION;
            case AccessibleContext.ACCESSIBLE_STATE_PROPERTY: return Wire.EVENT_STATE;
            case AccessibleContext.ACCESSIBLE_TEXT_PROPERTY: return Wire.EVENT_TEXT;
            case AccessibleContext.ACCESSIBLE_CHILD_PROPERTY: return Wire.EVENT_CHILD;
            default: return 0;
        }
    }

    @Override
    public void propertyChange(PropertyChangeEvent event) {
        try {
            int kind = kindOf(event.getPropertyName());
            if (kind == 0) return;
            int bit = Wire.maskBit(kind);
            for (Connection connection : connections.all()) {
                if ((connection.eventMask() & bit) != 0 && !connection.isClosed()) forward(connection, kind, event);
            }
        } catch (RuntimeException ignored) {
            // A listener must never break the application's own property change.
        }
    }

    private void forward(Connection connection, int kind, PropertyChangeEvent event) {
        Object source = event.getSource();
        AccessibleContext sourceContext = source instanceof AccessibleContext ? (AccessibleContext) source
                : source instanceof Accessible ? ((Accessible) source).getAccessibleContext() : null;
        Wire.Frame frame = new Wire.Frame(0, kind);
        frame.i64(handles.add(connection, event, null));
        frame.i64(sourceContext == null ? 0 : handOut(connection, sourceContext, source instanceof Accessible
                ? (Accessible) source : null));
        switch (kind) {
            case Wire.EVENT_NAME:
            case Wire.EVENT_DESCRIPTION:
                frame.str(text(event.getOldValue())).str(text(event.getNewValue()));
                break;
            case Wire.EVENT_STATE:
                frame.str(stateText(event.getOldValue())).str(stateText(event.getNewValue()));
                break;
            case Wire.EVENT_CHILD:
                frame.i64(childHandle(connection, event.getOldValue()));
                frame.i64(childHandle(connection, event.getNewValue()));
                break;
            default:
                break;
        }
        connection.send(frame.finish());
    }

    private long handOut(Connection connection, AccessibleContext context, Accessible accessible) {
        attach(context);
        return handles.add(connection, context, accessible);
    }

    private long childHandle(Connection connection, Object value) {
        if (value instanceof Accessible) {
            AccessibleContext context = ((Accessible) value).getAccessibleContext();
            if (context != null) return handOut(connection, context, (Accessible) value);
        } else if (value instanceof AccessibleContext) {
            return handOut(connection, (AccessibleContext) value, null);
        }
        return 0;
    }

    private static String text(Object value) {
        return value == null ? null : value.toString();
    }

    private static String stateText(Object value) {
        if (value instanceof AccessibleState) return ((AccessibleState) value).toDisplayString(Locale.US);
        return value == null ? null : value.toString();
    }

}
