"""LiveSplit's timer as its server shows it: a phase and a split index, moved
by the commands as LiveSplit moves them. The fakes of LiveSplit's server in
Python keep one."""


class Timer:
    def __init__(self, phase="NotRunning", index=-1, splits=None):
        self.phase = phase
        self.index = index
        self.splits = splits  # the run's splits; None for a run that never ends

    def take(self, command):
        """Carries out a command; the reply to a query, None for anything else."""
        if command == "getcurrenttimerphase":
            return self.phase
        if command == "getsplitindex":
            return str(self.index)
        if command == "ping":
            return "pong"
        if command == "starttimer" and self.phase == "NotRunning":
            self.phase, self.index = "Running", 0
        elif command == "split" and self.phase == "Running":
            self.index += 1
            if self.index == self.splits:
                self.phase = "Ended"
        elif command == "pause" and self.phase == "Running":
            self.phase = "Paused"
        elif command == "resume" and self.phase == "Paused":
            self.phase = "Running"
        elif command == "reset":
            self.phase, self.index = "NotRunning", -1
        return None
