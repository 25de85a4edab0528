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

SPLITS = 3


class Timer:
    def __init__(self, phase, index):
        self.phase = phase
        self.index = index

    def take(self, command):
        """The reply to a query, None for anything else."""
        if command == "getcurrenttimerphase":
            return self.phase
        if command == "getsplitindex":
            return str(self.index)
        if command == "ping":
            return "pong"
        if command == "split" and self.phase == "Running":
            self.index += 1
            if self.index == SPLITS:
                self.phase = "Ended"
        elif command == "pause" and self.phase == "Running":
            self.phase = "Paused"
        elif command == "resume" and self.phase == "Paused":
            self.phase = "Running"
        elif command == "reset":
            self.phase, self.index = "NotRunning", -1
        return None


async def main():
    timer = Timer(sys.argv[1] if len(sys.argv) > 1 else "NotRunning",
                  int(sys.argv[2]) if len(sys.argv) > 2 else -1)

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
