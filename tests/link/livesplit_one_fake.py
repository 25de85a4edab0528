#!/usr/bin/python3
"""LiveSplit One as Vantrel's link meets it, over Python's websockets.

Connects to ws://127.0.0.1:PORT, answers each command as LiveSplit One does
(the timer's event first, then the reply) and prints the commands it received,
one a line. After the split it undoes that split as the runner would on the
timer, then leaves.
"""
import asyncio
import json
import sys

import websockets

EVENTS = {"split": "Splitted", "reset": "Reset", "togglePauseOrStart": "Started"}


async def main(port):
    async with websockets.connect(f"ws://127.0.0.1:{port}") as link:
        async for message in link:
            command = json.loads(message)["command"]
            print(command, flush=True)
            if command in EVENTS:
                await link.send(json.dumps({"event": EVENTS[command]}))
            await link.send(json.dumps({"success": None}))
            if command == "split":
                await link.send(json.dumps({"event": "SplitUndone"}))
                return


asyncio.run(main(int(sys.argv[1])))
