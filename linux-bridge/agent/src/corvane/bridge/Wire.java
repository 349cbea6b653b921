package corvane.bridge;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/**
 * Constants and frame coding of the private wire between this agent and the
 * native bridge library. The authoritative description of the format is the
 * header comment of linux-bridge/native/wire_protocol.h; both sides must change
 * together, and a change of layout bumps PROTOCOL_VERSION.
 */
final class Wire {
    private Wire() {}

    /** "CVBR" read as a little-endian 32-bit integer. */
    static final int MAGIC = 0x52425643;
    static final int PROTOCOL_VERSION = 2;
    static final int MAX_FRAME = 16 << 20;
    static final String AGENT_VERSION = "corvane-bridge-agent 1.1.0";

    // Request opcodes.
    static final int OP_LIST_WINDOWS = 1;
    static final int OP_IS_WINDOW = 2;
    static final int OP_WINDOW_ROOT = 3;
    static final int OP_WINDOW_OF_CONTEXT = 4;
    static final int OP_CONTEXT_INFO = 5;
    static final int OP_CHILD = 6;
    static final int OP_SAME_OBJECT = 7;
    static final int OP_SAME_OBJECTS = 19;
    static final int OP_RELEASE = 8;
    static final int OP_VERSION = 9;
    static final int OP_TEXT_INFO = 10;
    static final int OP_TEXT_RANGE = 11;
    static final int OP_ACTIONS = 12;
    static final int OP_DO_ACTIONS = 13;
    static final int OP_SUBSCRIBE = 14;
    static final int OP_LIVE_COUNT = 15;
    static final int OP_WINDOW_TITLE = 16;
    static final int OP_LISTENER_COUNT = 17;
    static final int OP_SUBTREE = 18;
    static final int OP_RELEASE_MANY = 30;
    static final int OP_SUBTREES = 31;
    // Changing elements and windows, reading selections, values and tables (ControlOperations).
    static final int OP_SET_TEXT = 40;
    static final int OP_REQUEST_FOCUS = 41;
    static final int OP_SELECTION_CHANGE = 42;
    static final int OP_SELECTION_COUNT = 43;
    static final int OP_SELECTION_CHILD = 44;
    static final int OP_CHILD_SELECTED = 45;
    static final int OP_VALUES = 46;
    static final int OP_TABLE_INFO = 47;
    static final int OP_TABLE_CELL = 48;
    static final int OP_CLOSE_WINDOW = 49;
    static final int OP_POST_KEYS = 50;
    static final int OP_CONTEXT_AT = 51;
    static final int OP_FOCUS_OWNER = 52;
    // Input at a screen point (MouseOperations).
    static final int OP_CLICK = 60;
    static final int OP_PARENT = 53;

    static final int STATUS_FAILURE = 0;
    static final int STATUS_SUCCESS = 1;
    /** A read the event thread did not serve before its deadline: the application did not answer. */
    static final int STATUS_TIMED_OUT = 2;

    // Event kinds; bit (1 << (kind - 1)) in a subscription mask.
    static final int EVENT_NAME = 1;
    static final int EVENT_DESCRIPTION = 2;
    static final int EVENT_STATE = 3;
    static final int EVENT_TEXT = 4;
    static final int EVENT_CHILD = 5;
    static final int EVENT_VISIBLE_DATA = 6;
    static final int EVENT_SELECTION = 7;
    static final int EVENT_ACTIVE_DESCENDANT = 8;
    static final int EVENT_TABLE_MODEL = 9;
    static final int EVENT_VALUE = 10;

    static int maskBit(int kind) {
        return 1 << (kind - 1);
    }

    /** A growable little-endian frame: length prefix, id, code, then the payload. */
    static final class Frame {
        private ByteBuffer buffer;

        Frame(int id, int code) {
            buffer = ByteBuffer.allocate(128).order(ByteOrder.LITTLE_ENDIAN);
            buffer.putInt(0);
            buffer.putInt(id);
            buffer.put((byte) code);
        }

        /**
         * A frame written into `scratch` (cleared first; a little-endian heap
         * buffer), which grows into a new buffer when it is too small: send
         * finishCopy(), and keep buffer() to write the next frame into.
         */
        Frame(ByteBuffer scratch, int id, int code) {
            buffer = scratch;
            buffer.clear();
            buffer.putInt(0);
            buffer.putInt(id);
            buffer.put((byte) code);
        }

        private void room(int bytes) {
            if (buffer.remaining() >= bytes) return;
            int capacity = Math.max(buffer.capacity() * 2, buffer.position() + bytes);
            ByteBuffer bigger = ByteBuffer.allocate(capacity).order(ByteOrder.LITTLE_ENDIAN);
            buffer.flip();
            bigger.put(buffer);
            buffer = bigger;
        }

        Frame u8(int value) {
            room(1);
            buffer.put((byte) value);
            return this;
        }

        Frame i32(int value) {
            room(4);
            buffer.putInt(value);
            return this;
        }

        Frame i64(long value) {
            room(8);
            buffer.putLong(value);
            return this;
        }

        /** A string as its UTF-16 code units; null is the count 0xFFFFFFFF. */
        Frame str(String value) {
            if (value == null) return i32(-1);
            int n = value.length();
            room(4 + 2 * n);
            buffer.putInt(n);
            for (int i = 0; i < n; i++) buffer.putChar(value.charAt(i));
            return this;
        }

        /** The bytes written so far, length prefix included. */
        int position() {
            return buffer.position();
        }

        /** Drops everything written after `position`. */
        void truncate(int position) {
            buffer.position(position);
        }

        /** Overwrites a 32-bit value written earlier at `position`. */
        void putI32At(int position, int value) {
            buffer.putInt(position, value);
        }

        ByteBuffer finish() {
            buffer.putInt(0, buffer.position() - 4);
            buffer.flip();
            return buffer;
        }

        /** The finished frame in a buffer of its own size; the one written stays for reuse. */
        ByteBuffer finishCopy() {
            int size = buffer.position();
            buffer.putInt(0, size - 4);
            ByteBuffer copy = ByteBuffer.allocate(size).order(ByteOrder.LITTLE_ENDIAN);
            copy.put(0, buffer, 0, size);
            return copy;
        }

        /** The buffer written into (grown, when it had to). */
        ByteBuffer buffer() {
            return buffer;
        }
    }

    static ByteBuffer failure(int id) {
        return new Frame(id, STATUS_FAILURE).finish();
    }

    static ByteBuffer timedOut(int id) {
        return new Frame(id, STATUS_TIMED_OUT).finish();
    }

    static ByteBuffer success(int id) {
        return new Frame(id, STATUS_SUCCESS).finish();
    }

    /** Reads a string written by Frame.str; throws on a malformed count. */
    static String readString(ByteBuffer in) {
        int n = in.getInt();
        if (n == -1) return null;
        if (n < 0 || n > in.remaining() / 2) throw new IllegalArgumentException("bad string length");
        char[] units = new char[n];
        for (int i = 0; i < n; i++) units[i] = in.getChar();
        return new String(units);
    }
}
