/*
 * The floor the Linux bridge is compared with: a Unix socket server that
 * answers each 16-byte message by echoing it, directly (first byte 0) or after
 * one EventQueue.invokeAndWait hop onto the AWT event thread (first byte 1).
 * One thread per connection. Prints "ready" once it listens.
 * Usage: java -cp floor.jar FloorServer SOCKET_PATH
 */
import java.awt.EventQueue;
import java.net.StandardProtocolFamily;
import java.net.UnixDomainSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.nio.file.Files;
import java.nio.file.Path;

public final class FloorServer {
    public static void main(String[] arguments) throws Exception {
        Path path = Path.of(arguments[0]);
        Files.deleteIfExists(path);
        ServerSocketChannel server = ServerSocketChannel.open(StandardProtocolFamily.UNIX);
        server.bind(UnixDomainSocketAddress.of(path));
        EventQueue.invokeAndWait(() -> {});
        System.out.println("ready");
        System.out.flush();
        while (true) {
            SocketChannel channel = server.accept();
            Thread thread = new Thread(() -> serve(channel));
            thread.setDaemon(true);
            thread.start();
        }
    }

    private static void serve(SocketChannel channel) {
        ByteBuffer message = ByteBuffer.allocate(16);
        try {
            while (true) {
                message.clear();
                while (message.hasRemaining()) {
                    if (channel.read(message) < 0) return;
                }
                if (message.get(0) == 1) EventQueue.invokeAndWait(() -> {});
                message.flip();
                while (message.hasRemaining()) channel.write(message);
            }
        } catch (Exception ended) {
            // The client went away.
        }
    }
}
