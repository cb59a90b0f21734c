"""What tools/transport_fetch.exe prints, read in one place: a RESULT line
(result code and HTTP status) per transfer, a PROGRESS line per report
(kind, value, text), HEADERS (the header block in hex), CONTEXT (fields of
the download context after the run), and the transport's own log lines."""

MARKERS = ("PROGRESS ", "RESULT ", "HEADERS", "CONTEXT ")


class FetchOutput:
    def __init__(self, text):
        self.lines = text.replace("\r\n", "\n").splitlines()
        fields = [line.split() for line in self.lines if line.startswith("RESULT ")]
        self.results = [(int(f[1]), int(f[3])) for f in fields]
        self.progress_text = [line.split(" ", 3)[1:] for line in self.lines if line.startswith("PROGRESS ")]
        self.progress = [(int(kind), int(value)) for kind, value, *_ in self.progress_text]
        self.headers = [bytes.fromhex(line[len("HEADERS"):].strip())
                        for line in self.lines if line.startswith("HEADERS")]
        self.context_line = next((line for line in self.lines if line.startswith("CONTEXT ")), "")
        self.context = dict(item.split("=", 1) for item in self.context_line.split()[1:])
        self.log_lines = [line for line in self.lines if not line.startswith(MARKERS)]

    @property
    def result(self):
        """(result, status) of the one transfer."""
        assert len(self.results) == 1, self.lines
        return self.results[0]
