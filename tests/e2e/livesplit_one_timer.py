#!/usr/bin/python3
"""LiveSplit One as a runner's timer for the end-to-end tests, over Python's
websockets: connects to Vantrel at ws://127.0.0.1:PORT (again and again
until Vantrel listens), keeps the timer's phase and answers every command as
LiveSplit One does, the timer's event first and then {"success": null}.

Prints "connected" once connected and "command NAME" for every command.
Each line on standard input is what the runner does on the timer, sent as
LiveSplit One reports it: "start" ({"event": "Started"}) or "undo"
({"event": "SplitUndone"}). Ends when standard input or the connection
closes.

Usage: livesplit_one_timer.py PORT
"""
import asyncio
import json
import os
import sys

import websockets


class Timer:
    def __init__(self):
        self.phase = "NotRunning"

    def take(self, command):
        """The event a command causes, None when it changes nothing."""
        if command == "split" and self.phase == "Running":
            return "Splitted"
        if command == "togglePauseOrStart":
            event = {"NotRunning": "Started", "Running": "Paused", "Paused": "Resumed"}[self.phase]
            self.phase = "Paused" if self.phase == "Running" else "Running"
            return event
        if command == "reset" and self.phase != "NotRunning":
            self.phase = "NotRunning"
            return "Reset"
        return None

    def runner(self, action):
        """The event of the runner's own action."""
        if action == "start":
            self.phase = "Running"
            return "Started"
        return {"undo": "SplitUndone"}[action]


async def connect(port):
    while True:
        try:
            return await websockets.connect(f"ws://127.0.0.1:{port}")
        except OSError:
            await asyncio.sleep(0.05)


async def answer(link, timer):
    async for message in link:
        command = json.loads(message)["command"]
        print(f"command {command}", flush=True)
        event = timer.take(command)
        if event:
            await link.send(json.dumps({"event": event}))
        await link.send(json.dumps({"success": None}))


async def follow_runner(link, timer):
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            return
        await link.send(json.dumps({"event": timer.runner(line.strip())}))


async def main(port):
    link = await connect(port)
    print("connected", flush=True)
    timer = Timer()
    tasks = [asyncio.create_task(answer(link, timer)), asyncio.create_task(follow_runner(link, timer))]
    await asyncio.wait(tasks, return_when=asyncio.FIRST_COMPLETED)
    await link.close()
    # The thread reading standard input may still wait: leave without it.
    sys.stdout.flush()
    os._exit(0)


asyncio.run(main(int(sys.argv[1])))
