package corvane.bridge;

import java.beans.PropertyChangeEvent;
import java.security.AccessController;
import java.security.PrivilegedAction;
import javax.accessibility.Accessible;
import javax.accessibility.AccessibleContext;
import javax.accessibility.AccessibleState;
import javax.accessibility.AccessibleTableModelChange;

/**
 * Forwards the changes heard on listened contexts (see Listeners) to the
 * connections that subscribed to their kind: name, description, state, text,
 * child, visible data, selection, active descendant, table model, value and
 * caret.
 * Each forwarded event carries fresh handles (event object, source, and the
 * old and new child or descendant) owned by the receiving connection.
 * Thread-safe: events fire on whatever thread the application changes its
 * components from, with the application's code on the stack, so the work runs
 * in a privileged block (the agent's own permissions, not the caller's).
 */
final class EventForwarder implements Listeners.Sink {
    private final HandleTable handles;
    private final ConnectionSet connections;

    interface ConnectionSet {
        Iterable<Connection> all();
    }

    EventForwarder(HandleTable handles, ConnectionSet connections) {
        this.handles = handles;
        this.connections = connections;
    }

    static int kindOf(String property) {
        if (property == null) return 0;
        switch (property) {
            case AccessibleContext.ACCESSIBLE_NAME_PROPERTY: return WireCodes.EVENT_NAME;
            case AccessibleContext.ACCESSIBLE_DESCRIPTION_PROPERTY: return WireCodes.EVENT_DESCRIPTION;
            case AccessibleContext.ACCESSIBLE_STATE_PROPERTY: return WireCodes.EVENT_STATE;
            case AccessibleContext.ACCESSIBLE_TEXT_PROPERTY: return WireCodes.EVENT_TEXT;
            case AccessibleContext.ACCESSIBLE_CHILD_PROPERTY: return WireCodes.EVENT_CHILD;
            case AccessibleContext.ACCESSIBLE_VISIBLE_DATA_PROPERTY: return WireCodes.EVENT_VISIBLE_DATA;
            case AccessibleContext.ACCESSIBLE_SELECTION_PROPERTY: return WireCodes.EVENT_SELECTION;
            case AccessibleContext.ACCESSIBLE_ACTIVE_DESCENDANT_PROPERTY: return WireCodes.EVENT_ACTIVE_DESCENDANT;
            case AccessibleContext.ACCESSIBLE_TABLE_MODEL_CHANGED: return WireCodes.EVENT_TABLE_MODEL;
            case AccessibleContext.ACCESSIBLE_VALUE_PROPERTY: return WireCodes.EVENT_VALUE;
            case AccessibleContext.ACCESSIBLE_CARET_PROPERTY: return WireCodes.EVENT_CARET;
            default: return 0;
        }
    }

    @Override
    @SuppressWarnings("removal")
    public void heard(Listeners.Listening listening, PropertyChangeEvent event) {
        int kind = kindOf(event.getPropertyName());
        if (kind == 0) return;
        int bit = Wire.maskBit(kind);
        try {
            AccessController.doPrivileged((PrivilegedAction<Void>) () -> {
                for (Connection connection : connections.all()) {
                    if ((connection.eventMask() & bit) != 0 && !connection.isClosed()) {
                        forward(connection, kind, listening, event);
                    }
                }
                return null;
            });
        } catch (RuntimeException ignored) {
            // A listener must never break the application's own property change.
        }
    }

    private void forward(Connection connection, int kind, Listeners.Listening listening, PropertyChangeEvent event) {
        Wire.Frame frame = new Wire.Frame(0, kind);
        frame.i64(handles.addObject(connection, event));
        frame.i64(handles.addContext(connection, listening.context, listening.accessible));
        switch (kind) {
            case WireCodes.EVENT_NAME:
            case WireCodes.EVENT_DESCRIPTION:
            case WireCodes.EVENT_VALUE:
                frame.str(text(event.getOldValue())).str(text(event.getNewValue()));
                break;
            case WireCodes.EVENT_STATE:
                frame.str(stateText(event.getOldValue())).str(stateText(event.getNewValue()));
                break;
            case WireCodes.EVENT_TABLE_MODEL:
                frame.str(tableChangeText(event.getOldValue())).str(tableChangeText(event.getNewValue()));
                break;
            case WireCodes.EVENT_CHILD:
            case WireCodes.EVENT_ACTIVE_DESCENDANT:
                frame.i64(childHandle(connection, event.getOldValue()));
                frame.i64(childHandle(connection, event.getNewValue()));
                break;
            case WireCodes.EVENT_CARET:
                frame.i32(position(event.getOldValue())).i32(position(event.getNewValue()));
                break;
            default:
                break;
        }
        connection.send(frame.finish());
    }

    private long childHandle(Connection connection, Object value) {
        if (value instanceof Accessible) {
            AccessibleContext context = ((Accessible) value).getAccessibleContext();
            if (context != null) return handles.addContext(connection, context, (Accessible) value);
        } else if (value instanceof AccessibleContext) {
            return handles.addContext(connection, (AccessibleContext) value, null);
        }
        return 0;
    }

    private static int position(Object value) {
        return value instanceof Integer ? (Integer) value : -1;
    }

    private static String text(Object value) {
        return value == null ? null : value.toString();
    }

    private static String stateText(Object value) {
        if (value instanceof AccessibleState) return DisplayTexts.ofUs((AccessibleState) value);
        return value == null ? null : value.toString();
    }

    /** A table model change as "update rows 2-2 columns 0-3" (insert, update, delete). */
    private static String tableChangeText(Object value) {
        if (!(value instanceof AccessibleTableModelChange)) return text(value);
        AccessibleTableModelChange change = (AccessibleTableModelChange) value;
        String type = change.getType() == AccessibleTableModelChange.INSERT ? "insert"
                : change.getType() == AccessibleTableModelChange.DELETE ? "delete" : "update";
        return type + " rows " + change.getFirstRow() + "-" + change.getLastRow()
                + " columns " + change.getFirstColumn() + "-" + change.getLastColumn();
    }
}
