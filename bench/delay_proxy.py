#!/usr/bin/env python3
"""A TCP proxy on 127.0.0.1 that holds every chunk for half the round trip in each direction, so a
client on loopback sees a far instance (tc netem is not available on these machines). Bytes keep
their order; a connection's two directions are delayed independently, as on a real link.
Usage: delay_proxy.py TARGET_PORT [--rtt-ms 50]; prints "listening on http://127.0.0.1:PORT"."""
import argparse
import asyncio


async def pump(reader, writer, delay):
    """Copies reader to writer, each chunk sent `delay` seconds after it arrived."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def send():
        while True:
            due, chunk = await queue.get()
            if chunk is None:
                break
            await asyncio.sleep(max(0.0, due - loop.time()))
            writer.write(chunk)
            await writer.drain()
        writer.close()

    sender = asyncio.create_task(send())
    try:
        while chunk := await reader.read(65536):
            queue.put_nowait((loop.time() + delay, chunk))
    except ConnectionError:
        pass
    queue.put_nowait((loop.time() + delay, None))
    try:
        await sender
    except ConnectionError:
        pass


async def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("target_port", type=int)
    parser.add_argument("--rtt-ms", type=float, default=50)
    args = parser.parse_args()
    delay = args.rtt_ms / 2000

    async def connect(client_reader, client_writer):
        await asyncio.sleep(2 * delay)  # the TCP handshake's round trip, which loopback skips
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", args.target_port)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pump(client_reader, server_writer, delay), pump(server_reader, client_writer, delay))

    server = await asyncio.start_server(connect, "127.0.0.1", 0, backlog=1024)
    print(f"delay proxy listening on http://127.0.0.1:{server.sockets[0].getsockname()[1]} "
          f"({args.rtt_ms:g} ms round trip)", flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
