"""A TCP relay on loopback that behaves like a hotel proxy or a captive portal: it ends TCP
itself and, when told, stops forwarding both ways for a while without closing anything.

    python3 relay.py [--udp] [--rate BYTES_PER_SECOND] UPSTREAM_PORT EVENTS_FILE

It listens on 127.0.0.1 on a free port and prints "listening PORT" once ready. Each accepted
connection gets its own connection to 127.0.0.1:UPSTREAM_PORT. SIGUSR1 stalls the relay: no byte
is read or written on either side (connections accepted meanwhile are held, their upstream not
yet opened), while every socket stays open, so the kernels still acknowledge and answer
keepalive probes. SIGUSR2 resumes forwarding. EVENTS_FILE gets one line per event:
"<monotonic seconds> accept|close|stall|resume <connection number>".

With --rate each direction of each TCP connection carries at most that many bytes a second,
in bursts of at most a tenth of it: a thin link. What waits for the link is held to 64 KiB, so
the sender's own socket fills as it would behind a slow path. With --udp too, the datagrams
to the clients go out at that rate through a queue of 64 KiB that drops what does not fit, as
a router's does.

With --udp it relays datagrams instead (QUIC): one upstream socket per client address, and
while stalled every datagram either way is dropped: a blackhole."""

import collections
import os
import select
import signal
import socket
import sys
import time

LOOPBACK = "127.0.0.1"


class Stallable:
    """What both relays share: the upstream, the events file, and stalling on a signal."""

    def __init__(self, upstream_port, events_path):
        self.upstream = (LOOPBACK, upstream_port)
        self.events = open(events_path, "a", buffering=1)
        self.stalled = False

    def note(self, event, number=""):
        self.events.write(f"{time.monotonic():.3f} {event} {number}\n")

    def set_stalled(self, stalled):
        self.stalled = stalled
        self.note("stall" if stalled else "resume")

    def announce(self):
        """Signals in place, then the port printed for whoever waits for it."""
        signal.signal(signal.SIGUSR1, lambda *_: self.set_stalled(True))
        signal.signal(signal.SIGUSR2, lambda *_: self.set_stalled(False))
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
        print(f"listening {self.listener.getsockname()[1]}", flush=True)


HELD_AT_MOST = 65536  # bytes waiting for a rate-capped link before reading stops


class Bucket:
    """The bytes a rate-capped direction may send now."""

    def __init__(self, rate):
        # A tenth of a second, and never less than one datagram.
        self.rate, self.burst = rate, max(2048, rate // 10)
        self.tokens, self.at = self.burst, time.monotonic()

    def allowance(self):
        now = time.monotonic()
        self.tokens = min(self.burst, self.tokens + (now - self.at) * self.rate)
        self.at = now
        return int(self.tokens)

    def spend(self, n):
        self.tokens -= n


class Relay(Stallable):
    def __init__(self, upstream_port, events_path, rate=None):
        super().__init__(upstream_port, events_path)
        self.rate = rate
        self.buckets = {}   # socket -> Bucket of what is written to it (with --rate)
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((LOOPBACK, 0))
        self.listener.listen(64)
        self.count = 0
        self.held = []      # (number, client socket) accepted while stalled
        self.peers = {}     # socket -> (number, the socket it forwards to)
        self.pending = {}   # socket -> bytes not yet written to it

    def open_upstream(self, number, client):
        try:
            server = socket.create_connection(self.upstream)
        except OSError:
            client.close()
            self.note("close", number)
            return
        for s in (client, server):
            s.setblocking(False)
            self.pending[s] = b""
            if self.rate:
                self.buckets[s] = Bucket(self.rate)
        self.peers[client] = (number, server)
        self.peers[server] = (number, client)

    def close_pair(self, s):
        number, other = self.peers.pop(s)
        self.peers.pop(other, None)
        for x in (s, other):
            self.pending.pop(x, None)
            self.buckets.pop(x, None)
            x.close()
        self.note("close", number)

    def run(self):
        self.announce()
        while True:
            if not self.stalled:
                while self.held:
                    self.open_upstream(*self.held.pop(0))
            readers = [self.listener] + ([] if self.stalled else [s for s in self.peers if self.may_read(s)])
            waiting = [] if self.stalled else [s for s, data in self.pending.items() if data]
            writers = [s for s in waiting if s not in self.buckets or self.buckets[s].allowance() > 0]
            try:
                # A capped link with nothing it may send yet is looked at again soon.
                readable, writable, _ = select.select(readers, writers, [], 0.01 if len(writers) < len(waiting) else 0.2)
            except InterruptedError:
                continue
            for s in readable:
                if s is self.listener:
                    client, _ = self.listener.accept()
                    self.count += 1
                    self.note("accept", self.count)
                    if self.stalled:
                        self.held.append((self.count, client))
                    else:
                        self.open_upstream(self.count, client)
                    continue
                if s not in self.peers or self.stalled:
                    continue
                try:
                    data = s.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    self.close_pair(s)
                    continue
                self.pending[self.peers[s][1]] += data
            for s in writable:
                if s not in self.pending or self.stalled:
                    continue
                data = self.pending[s]
                if s in self.buckets:
                    data = data[:self.buckets[s].allowance()]
                try:
                    sent = s.send(data)
                except OSError:
                    self.close_pair(s)
                    continue
                if s in self.buckets:
                    self.buckets[s].spend(sent)
                self.pending[s] = self.pending[s][sent:]

    def may_read(self, s):
        """False while a capped link holds enough of what `s` sent."""
        other = self.peers[s][1]
        return other not in self.buckets or len(self.pending.get(other, b"")) < HELD_AT_MOST


class UdpRelay(Stallable):
    def __init__(self, upstream_port, events_path, rate=None):
        super().__init__(upstream_port, events_path)
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.listener.bind((LOOPBACK, 0))
        self.by_client = {}    # client address -> upstream socket
        self.by_upstream = {}  # upstream socket -> client address
        self.bucket = Bucket(rate) if rate else None
        self.queue = collections.deque()  # (datagram, client address) waiting for the capped link
        self.queued = 0

    def release(self):
        """Sends what the capped link may carry now."""
        while self.queue and self.bucket.allowance() >= len(self.queue[0][0]):
            data, client = self.queue.popleft()
            self.queued -= len(data)
            self.bucket.spend(len(data))
            try:
                self.listener.sendto(data, client)
            except OSError:
                pass

    def run(self):
        self.announce()
        while True:
            if self.bucket:
                self.release()
            try:
                readable, _, _ = select.select([self.listener, *self.by_upstream], [], [], 0.005 if self.queue else 0.2)
            except InterruptedError:
                continue
            for s in readable:
                try:
                    data, source = s.recvfrom(65536)
                except OSError:  # an ICMP error of an earlier datagram: nothing to relay
                    continue
                if self.stalled:
                    continue
                try:
                    self.forward(s, data, source)
                except OSError:
                    pass

    def forward(self, s, data, source):
        if s is self.listener:
            upstream = self.by_client.get(source)
            if upstream is None:
                upstream = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                upstream.connect(self.upstream)
                self.by_client[source] = upstream
                self.by_upstream[upstream] = source
                self.note("accept", len(self.by_client))
            upstream.send(data)
        elif self.bucket is None:
            self.listener.sendto(data, self.by_upstream[s])
        elif self.queued + len(data) <= HELD_AT_MOST:
            self.queue.append((data, self.by_upstream[s]))
            self.queued += len(data)


def main():
    args = sys.argv[1:]
    udp = args[:1] == ["--udp"]
    if udp:
        args = args[1:]
    rate = None
    if args[:1] == ["--rate"] and len(args) >= 2:
        rate = int(args[1])
        args = args[2:]
    if len(args) != 2 or (rate is not None and rate <= 0):
        raise SystemExit("usage: relay.py [--udp] [--rate BYTES_PER_SECOND] UPSTREAM_PORT EVENTS_FILE")
    if udp:
        UdpRelay(int(args[0]), args[1], rate).run()
    else:
        Relay(int(args[0]), args[1], rate).run()


if __name__ == "__main__":
    os.environ.setdefault("PYTHONUNBUFFERED", "1")
    main()
