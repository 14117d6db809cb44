#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1:PORT to 127.0.0.1:TARGET_PORT, to stop and start again between a client and
the sandbox; with --hold it relays nothing, holding every connection open without an answer (a stalled
instance). Usage: relay.py PORT TARGET_PORT [--hold]; prints "listening on http://127.0.0.1:PORT"."""
import argparse
import asyncio


async def pump(reader, writer):
    """Copies reader to writer until either side closes."""
    try:
        while chunk := await reader.read(65536):
            writer.write(chunk)
            await writer.drain()
    except ConnectionError:
        pass
    writer.close()


async def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("port", type=int)
    parser.add_argument("target_port", type=int)
    parser.add_argument("--hold", action="store_true")
    args = parser.parse_args()

    async def connect(client_reader, client_writer):
        if args.hold:
            await client_reader.read()  # until the client gives up
            client_writer.close()
            return
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", args.target_port)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pump(client_reader, server_writer), pump(server_reader, client_writer))

    server = await asyncio.start_server(connect, "127.0.0.1", args.port, backlog=1024, reuse_address=True)
    print(f"listening on http://127.0.0.1:{server.sockets[0].getsockname()[1]}", flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
