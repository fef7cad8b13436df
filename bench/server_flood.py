#!/usr/bin/env python3
"""Floods driftace-server from outside and prints what it costs the server.

    bench/server_flood.py [--server build/release/src/driftace-server] [--connections 10000]

Three phases, each on a fresh server (SQLite in a temporary folder, development certificates):
  memory   RSS of the idle server, with N idle TLS connections, and a few seconds after they closed;
           then 6 cycles of N/2 connections opened and closed, RSS after each.
  fd-limit the server started with a descriptor limit of 1024 and asked for more connections than
           that: how many it holds, its CPU use while clients keep knocking, a board read's time.
  bucket   one address posting as fast as it can for 10 s: posts a second let through by the
           per-address bucket and answered 429.
"""
import argparse
import asyncio
import os
import resource
import signal
import ssl
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Server:
    def __init__(self, binary, work, extra="", fd_limit=None):
        with open(os.path.join(ROOT, "config/server.toml")) as f:
            text = f.read()
        for key in ("message_port", "score_port", "admin_port"):
            text = "\n".join(f"{key} = 0" if line.startswith(key + " ") else line for line in text.splitlines())
        text = text.replace("[server]\n", "[server]\n" + extra + "\n", 1)
        settings = os.path.join(work, "server.toml")
        with open(settings, "w") as f:
            f.write(text + "\n")

        def limit():
            if fd_limit:
                resource.setrlimit(resource.RLIMIT_NOFILE, (fd_limit, fd_limit))

        self.proc = subprocess.Popen([binary, "--settings", settings, "--data-dir", os.path.join(work, "data")],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, preexec_fn=limit, text=True)
        line = self.proc.stdout.readline()
        parts = dict(p.split("=") for p in line.split()[1:])
        self.message, self.score, self.admin = int(parts["message_port"]), int(parts["score_port"]), int(parts["admin_port"])
        self.ca = os.path.join(work, "data/ca.pem")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def client_tls(ca):
    context = ssl.create_default_context(cafile=ca)
    return context


async def open_idle(port, ca, count, concurrency=256):
    """Opens `count` TLS connections and keeps them; returns the (reader, writer) pairs that made it."""
    tls = client_tls(ca)
    held, failed = [], 0
    gate = asyncio.Semaphore(concurrency)

    async def one():
        nonlocal failed
        async with gate:
            try:
                pair = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port, ssl=tls), 10)
                held.append(pair)
            except Exception:
                failed += 1

    await asyncio.gather(*(one() for _ in range(count)))
    return held, failed


async def close_all(held):
    for _, writer in held:
        writer.transport.abort()
    await asyncio.sleep(0)


async def request(port, ca, text):
    reader, writer = await asyncio.open_connection("127.0.0.1", port, ssl=client_tls(ca))
    writer.write(text.encode())
    await writer.drain()
    status = (await reader.readline()).split()[1]
    writer.transport.abort()
    return int(status)


async def memory_phase(binary, n):
    with tempfile.TemporaryDirectory() as work:
        server = Server(binary, work, "max_connections_per_ip = 0\nidle_timeout_ms = 600000\nio_timeout_ms = 600000")
        try:
            idle = rss_mb(server.proc.pid)
            held, failed = await open_idle(server.score, server.ca, n)
            await asyncio.sleep(2)
            full = rss_mb(server.proc.pid)
            await close_all(held)
            await asyncio.sleep(4)
            after = rss_mb(server.proc.pid)
            print(f"memory: idle {idle:.0f} MB; {len(held)} idle TLS connections ({failed} failed): {full:.0f} MB;"
                  f" 4 s after they closed: {after:.0f} MB")
            cycles = []
            for _ in range(6):
                held, _ = await open_idle(server.score, server.ca, n // 2)
                await close_all(held)
                await asyncio.sleep(3)
                cycles.append(rss_mb(server.proc.pid))
            print("memory: after each of 6 cycles of %d connections: %s MB" % (n // 2, ", ".join(f"{c:.0f}" for c in cycles)))
        finally:
            server.stop()


async def fd_phase(binary, extra, label):
    with tempfile.TemporaryDirectory() as work:
        server = Server(binary, work, "max_connections_per_ip = 0\nidle_timeout_ms = 600000\nio_timeout_ms = 600000\n" + extra, fd_limit=1024)
        try:
            held, failed = await open_idle(server.score, server.ca, 1500)
            # Clients keep knocking while the server is full.
            stop = time.monotonic() + 5
            before = cpu_seconds(server.proc.pid)
            knocks = 0
            tls = client_tls(server.ca)
            while time.monotonic() < stop:
                try:
                    _, w = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", server.message, ssl=tls), 0.5)
                    w.transport.abort()
                except Exception:
                    pass
                knocks += 1
            cpu = (cpu_seconds(server.proc.pid) - before) / 5
            # One held connection asks for a board.
            reader, writer = held[0]
            started = time.monotonic()
            writer.write(b"GET /l.get?t=a&g=5&m=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            await writer.drain()
            line = await asyncio.wait_for(reader.readline(), 10)
            board_ms = (time.monotonic() - started) * 1000
            print(f"fd-limit ({label}): descriptor limit 1024, {len(held)} of 1500 connections held ({failed} refused);"
                  f" CPU {cpu * 100:.1f} % of a core over 5 s of {knocks} more attempts;"
                  f" board read on a held connection {board_ms:.1f} ms ({line.decode().strip()})")
            await close_all(held)
        finally:
            server.stop()


async def bucket_phase(binary):
    with tempfile.TemporaryDirectory() as work:
        server = Server(binary, work)
        try:
            tls = client_tls(server.ca)
            body = "t=r,n=x"
            text = (f"POST /msg.q?t=3005&a=devkey0001 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: {len(body)}\r\n\r\n"
                    + body).encode()
            counts = {}
            stop = time.monotonic() + 10

            async def worker():
                reader, writer = await asyncio.open_connection("127.0.0.1", server.message, ssl=tls)
                while time.monotonic() < stop:
                    writer.write(text)
                    await writer.drain()
                    status = int((await reader.readline()).split()[1])
                    length = 0
                    while True:
                        header = await reader.readline()
                        if header in (b"\r\n", b""):
                            break
                        if header.lower().startswith(b"content-length:"):
                            length = int(header.split(b":")[1])
                    await reader.readexactly(length)
                    counts[status] = counts.get(status, 0) + 1
                writer.transport.abort()

            await asyncio.gather(*(worker() for _ in range(8)))
            passed = sum(v for k, v in counts.items() if k != 429)
            print(f"bucket: one address, 8 connections, 10 s: {passed / 10:.0f} posts/s let through"
                  f" (burst 400, then 20/s), {counts.get(429, 0) / 10:.0f}/s answered 429; all: {counts}")
        finally:
            server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", default=os.path.join(ROOT, "build/release/src/driftace-server"))
    parser.add_argument("--connections", type=int, default=10000)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    asyncio.run(memory_phase(args.server, args.connections))
    asyncio.run(fd_phase(args.server, "", "max_connections from the limit"))
    asyncio.run(fd_phase(args.server, "max_connections = 100000", "max_connections above the limit: EMFILE"))
    asyncio.run(bucket_phase(args.server))


if __name__ == "__main__":
    sys.exit(main())
