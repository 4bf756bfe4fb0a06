#!/usr/bin/env python3
"""Fake hosts for the fleet benchmark: N node_exporter-like /metrics pages,
one per loopback address, each with D whole disks (and a partition each)
whose counters grow with time, node_disk_info, and the textfile series of
S.M.A.R.T. and temperatures. Prints "ready" once every host listens.

    hosts.py NET PORT HOSTS DISKS     e.g. hosts.py 127.88.0. 19100 64 4
"""
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

net, port, hosts, disks = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
start = time.time()
# what node_exporter shows of a disk besides the four totals Vantrel reads
OTHER = ["discard_time_seconds_total", "discarded_sectors_total", "discards_completed_total",
         "discards_merged_total", "flush_requests_time_seconds_total", "flush_requests_total", "io_now",
         "io_time_seconds_total", "io_time_weighted_seconds_total", "read_time_seconds_total",
         "reads_merged_total", "write_time_seconds_total", "writes_merged_total"]


def page(h):
    t = time.time() - start
    out = []
    for d in range(disks):
        for name, k in (("sd" + chr(ord("a") + d), 1), ("sd" + chr(ord("a") + d) + "1", 0)):
            rate = (h * 7 + d * 13) % 50 + 1
            labels = 'device="%s"' % name
            out.append('node_disk_info{%s,major="8",minor="%d",model="Zentro_ZD%d",path="",revision="1",serial="S%d",wwn=""} 1'
                       % (labels, d * 16 + (1 - k), 800 + d, h * 100 + d))
            out.append("node_disk_reads_completed_total{%s} %d" % (labels, int(1000 + rate * t)))
            out.append("node_disk_writes_completed_total{%s} %d" % (labels, int(500 + rate * 0.5 * t)))
            out.append("node_disk_read_bytes_total{%s} %d" % (labels, int(1e6 + rate * 4096 * t)))
            out.append("node_disk_written_bytes_total{%s} %d" % (labels, int(1e6 + rate * 2048 * t)))
            for o in OTHER:
                out.append("node_disk_%s{%s} 0" % (o, labels))
        disk = "/dev/sd" + chr(ord("a") + d)
        out.append('smartmon_device_smart_healthy{disk="%s",type="sat"} 1' % disk)
        out.append('smartmon_smartctl_run{disk="%s",type="sat"} %d' % (disk, int(time.time())))
        out.append('smartmon_temperature_celsius_raw_value{disk="%s",type="sat",smart_id="194"} %d' % (disk, 30 + d))
    out.append('node_textfile_mtime_seconds{file="/var/lib/prometheus/node-exporter/smartmon.prom"} %d' % int(start))
    return ("\n".join(out) + "\n").encode()


def serve(h):
    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):
            body = page(h)
            self.send_response(200)
            self.send_header("Content-Type", "text/plain; version=0.0.4")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *a):
            pass
    server = ThreadingHTTPServer((net + str(h), port), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()


for h in range(1, hosts + 1):
    serve(h)
print("ready", flush=True)
threading.Event().wait()
