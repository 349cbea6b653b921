package corvane.bridge;

import java.io.IOException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Map;

/**
 * The private per-user directory that holds one socket per JVM:
 * $XDG_RUNTIME_DIR/corvane-bridge/ when XDG_RUNTIME_DIR is an absolute path,
 * else /tmp/corvane-bridge-UID/. Created with mode 0700; an existing one is
 * used only when it is a real directory (not a link) owned by this user and
 * closed to group and others. The native library applies the same checks
 * before it connects.
 */
final class SocketDirectory {
    private SocketDirectory() {}

    static Path resolve(int uid) {
        String runtime = System.getenv("XDG_RUNTIME_DIR");
        if (runtime != null && runtime.startsWith("/")) return Path.of(runtime, "corvane-bridge");
        return Path.of("/tmp", "corvane-bridge-" + uid);
    }

    /** Creates or checks the directory; returns null when it is fit, else why not. */
    static String prepare(Path directory, int uid) {
        try {
            Files.createDirectory(directory, PosixFilePermissions.asFileAttribute(
                    PosixFilePermissions.fromString("rwx------")));
        } catch (FileAlreadyExistsException exists) {
            // Checked below like any existing directory.
        } catch (IOException e) {
            return "cannot create " + directory + ": " + e.getMessage();
        }
        try {
            Map<String, Object> attributes = Files.readAttributes(directory, "unix:uid,mode,isDirectory",
                    LinkOption.NOFOLLOW_LINKS);
            if (!Boolean.TRUE.equals(attributes.get("isDirectory"))) return directory + " is not a directory";
            if ((Integer) attributes.get("uid") != uid) return directory + " is owned by another user";
            if (((Integer) attributes.get("mode") & 077) != 0) return directory + " is open to group or others";
        } catch (IOException | RuntimeException e) {
            return "cannot check " + directory + ": " + e.getMessage();
        }
        return null;
    }

    /** The effective user id, from /proc/self/status (its second "Uid:" field). */
    static int effectiveUid() throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (line.startsWith("Uid:")) return Integer.parseInt(line.substring(4).trim().split("\\s+")[1]);
        }
        throw new IOException("no Uid line in /proc/self/status");
    }
}
