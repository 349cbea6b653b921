package corvane.bridge;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/**
 * Frame coding of the private wire between this agent and the native bridge
 * library. The codes and the requests' layouts come from the one table,
 * linux-bridge/wire_table.txt (WireCodes, WireRequest); framing and the
 * responses are described in linux-bridge/native/wire_protocol.h.
 */
final class Wire {
    private Wire() {}

    static final String AGENT_VERSION = "corvane-bridge-agent 1.1.0";

    /** The bit of an event kind in a subscription mask. */
    static int maskBit(int kind) {
        return 1 << (kind - 1);
    }

    /**
     * A request whose array count is out of bounds where the table says such a
     * request is answered failure instead of ending the connection.
     */
    static final class Refused extends RuntimeException {
        private static final long serialVersionUID = 1L;

        Refused() {
            super("array count out of bounds", null, false, false);
        }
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
            if (!buffer.hasArray()) {
                for (int i = 0; i < n; i++) buffer.putChar(value.charAt(i));
                return this;
            }
            // Into the heap buffer's array, low byte first: putChar checks its bounds unit by unit, and
            // a walk writes six strings a node.
            byte[] bytes = buffer.array();
            int at = buffer.arrayOffset() + buffer.position();
            for (int i = 0; i < n; i++) {
                char unit = value.charAt(i);
                bytes[at++] = (byte) unit;
                bytes[at++] = (byte) (unit >>> 8);
            }
            buffer.position(buffer.position() + 2 * n);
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
        return new Frame(id, WireCodes.STATUS_FAILURE).finish();
    }

    static ByteBuffer timedOut(int id) {
        return new Frame(id, WireCodes.STATUS_TIMED_OUT).finish();
    }

    static ByteBuffer success(int id) {
        return new Frame(id, WireCodes.STATUS_SUCCESS).finish();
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
