#!/usr/bin/env python3
"""LiveSplit's server over WebSocket, for the link's framing test, written on
the websockets package rather than Qt: serves ws://127.0.0.1:PORT/livesplit
(any other path is refused), keeps a timer's phase and split index, prints
"port N" once it listens and then "command TEXT" for every command it gets.

Usage: livesplit_server_fake.py [PHASE [SPLIT_INDEX]]
"""
import asyncio
import http
import sys

import websockets

from livesplit_timer import Timer

SPLITS = 3


async def main():
    timer = Timer(sys.argv[1] if len(sys.argv) > 1 else "NotRunning",
                  int(sys.argv[2]) if len(sys.argv) > 2 else -1, SPLITS)

    async def serve(websocket):
        async for message in websocket:
            if isinstance(message, bytes):
                print(f"binary {message!r}", flush=True)
                continue
            print(f"command {message}", flush=True)
            reply = timer.take(message)
            if reply is not None:
                await websocket.send(reply)

    async def only_livesplit(path, _headers):
        if path != "/livesplit":
            print(f"refused path {path}", flush=True)
            return http.HTTPStatus.NOT_FOUND, [], b""
        return None

    async with websockets.serve(serve, "127.0.0.1", 0, process_request=only_livesplit) as server:
        print(f"port {server.sockets[0].getsockname()[1]}", flush=True)
        await asyncio.Future()


if __name__ == "__main__":
    asyncio.run(main())
