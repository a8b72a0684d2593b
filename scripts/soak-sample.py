#!/usr/bin/python3
"""scripts/soak's helper: the day it loops, the settings it serves, one
sample of the daemon and its sandbox and bucket, the chart and the verdict.

  soak-sample.py plan --loop-seconds N --upload-seconds S --configuration FILE --out DIR
  soak-sample.py deployment --template FILE --services HOST:PORT --endpoint URL --gpsd HOST:PORT --out DIR
  soak-sample.py sample --out DIR [--pid PID] --every SECONDS [--at SECONDS] [--from SECONDS]
  soak-sample.py verdict --out DIR --every SECONDS [--from SECONDS]
  soak-sample.py judge FILE.csv [--window SECONDS] [--retained NAME...] [--from SECONDS]
  soak-sample.py check --out DIR [--min-samples N]
  soak-sample.py ids DIRECTORY
  soak-sample.py selftest

`judge` applies the growth verdict to any CSV of samples (its time in
seconds in the column elapsed_s, or else the first), such as a soak's own
soak.csv judged over another span.
"""

import argparse
import csv
import datetime
import glob
import html
import json
import math
import os
import shutil
import sqlite3
import sys
import zlib

DAY = 86400.0
# A series fails when its slope over the last half of the run would double
# its last-half level within this span.
DOUBLING_LIMIT_DAYS = 30.0

# Series that only ever grow by design: what was delivered and what was seen.
# They are charted, and the event check below judges them instead.
CUMULATIVE = ("bucket_objects", "bucket_bytes", "bucket_events", "events_seen")

# Tables whose rows are kept for days by design (visits for the configured
# look-back of twelve days): a run of hours sees them fill, not settle, so
# only a run longer than their retention (the 90-day virtual run) judges them.
RETAINED_HISTORY = ("db:VisitModel:Visit",)

# Parts of the sandbox that fill for days by design and stop at a known size:
# a run of hours sees them grow, so they are judged against that size instead
# of by their slope. The database's write-ahead log is checkpointed by SQLite
# once a commit takes it past 1,000 pages (of 4 KiB and a 24-byte frame
# header each), and then reused, not shrunk; a tenth more leaves room for the
# commit that passes the mark. The file log is rotated past 1 MiB (an entry
# at most 64 KiB), one older file kept.
CAPPED = {
    "wal_bytes": (int(1.1 * 1000 * (4096 + 24)) + 32, "SQLite's automatic checkpoint at 1,000 pages"),
    "file_log_bytes": (2 * (1024 + 64) * 1024, "the file log's rotation at 1 MiB, one older file kept"),
}
# Judged through its parts: the capped ones above and sandbox_rest_bytes.
PARTS = ("sandbox_bytes",)

BUCKET = "incoming-data-tavlo"
ACCESS_KEY = os.environ.get("MURRO_S3_ACCESS_KEY", "MURROLOCALACCESSKEY1")
SECRET_KEY = os.environ.get("MURRO_S3_SECRET_KEY", "murro-local-secret-key-for-the-gateway")


# ---------------------------------------------------------------- the day

# A compressed day in Chicago: home, a cafe, work, a shop, a few metres of
# receiver jitter while staying, driving between at about 45 km/h.
PLACES = [("home", 41.92360, -87.70850), ("cafe", 41.91050, -87.67720), ("work", 41.88100, -87.62980),
          ("shop", 41.89700, -87.65600)]


def day_trace(loop_seconds):
    """1 Hz fixes of one loop (relative seconds, lat, lon, speed) and the stays."""
    drive = max(10, min(150, loop_seconds * 7 // 100))
    stay = (loop_seconds - drive * len(PLACES)) // len(PLACES)
    fixes, stays, t = [], [], 0
    for i, (name, lat, lon) in enumerate(PLACES):
        stays.append((name, t, stay))
        for s in range(stay):
            jitter = ((s * 7) % 11 - 5) / 111195.0
            fixes.append((t, lat + jitter, lon + ((s * 3) % 7 - 3) / 83000.0, 0.0))
            t += 1
        _, lat2, lon2 = PLACES[(i + 1) % len(PLACES)]
        metres = math.hypot((lat2 - lat) * 111195.0, (lon2 - lon) * 83000.0)
        for s in range(drive):
            f = (s + 1) / (drive + 1)
            fixes.append((t, lat + (lat2 - lat) * f, lon + (lon2 - lon) * f, metres / drive))
            t += 1
    return fixes, stays, stay


def plan(args):
    if args.as_served:
        # The simulator replays the sample week with the demo's own settings.
        shutil.copyfile(args.configuration, os.path.join(args.out, "configuration.json"))
        upload = json.load(open(args.configuration))["upload_interval"]
        with open(os.path.join(args.out, "plan.json"), "w") as f:
            json.dump({"upload_seconds": upload}, f)
        print(f"the demo's configuration as served: uploads every {upload} s")
        return
    fixes, stays, stay = day_trace(args.loop_seconds)
    t0 = datetime.datetime(2026, 6, 1, 6, 0, 0, tzinfo=datetime.timezone.utc)
    with open(os.path.join(args.out, "day.jsonl"), "w") as f:
        for t, lat, lon, speed in fixes:
            when = (t0 + datetime.timedelta(seconds=t)).strftime("%Y-%m-%dT%H:%M:%SZ")
            f.write(json.dumps({"t": when, "type": "fix", "lat": lat, "lon": lon, "hacc": 6, "alt": 180,
                                "vacc": 4, "speed": speed, "course": 0}) + "\n")
    # Arrival after 40% of a stay (at most five minutes, the default), and a
    # pull short enough to end within the stay, so every stay is a whole visit.
    minutes = round(max(0.1, min(5.0, stay * 0.4 / 60)), 2)
    pull = max(10, min(120, stay // 3))
    with open(os.path.join(args.out, "plan.json"), "w") as f:
        json.dump({"stay_minutes": minutes, "radius_m": 50, "upload_seconds": args.upload_seconds,
                   "loop_seconds": len(fixes)}, f)
    config = json.load(open(args.configuration))
    config["upload_interval"] = args.upload_seconds
    config["location_pull_interval"] = pull
    with open(os.path.join(args.out, "configuration.json"), "w") as f:
        json.dump(config, f)
    print(f"the day: {len(stays)} stays of {stay} s a loop of {len(fixes)} s "
          f"({', '.join(s[0] for s in stays)}); arrival after {minutes} min, pulls of {pull} s, "
          f"uploads every {args.upload_seconds} s")


def deployment(args):
    text = open(args.template).read()
    text = text.replace("127.0.0.1:18480", args.services).replace("http://127.0.0.1:7480", args.endpoint)
    d = json.loads(text)
    p = json.load(open(os.path.join(args.out, "plan.json")))
    if args.gpsd:
        d["location_source"] = "gpsd"
        d["gpsd_address"] = args.gpsd
        d["visit_detection"] = {"radius_m": p["radius_m"], "minutes": p["stay_minutes"]}
    with open(os.path.join(args.out, "deployment.json"), "w") as f:
        json.dump(d, f, indent=2)
    with open(os.path.join(args.out, "endpoint"), "w") as f:
        f.write(args.endpoint)


# ---------------------------------------------------------------- a sample

def event_ids(data):
    """Event ids of the whole lines of a plain or gzip file: member by member,
    so a damaged member costs only itself; a line cut short is no line."""
    texts = []
    if data[:2] == b"\x1f\x8b":
        while data:
            d = zlib.decompressobj(wbits=31)
            try:
                texts.append(d.decompress(data))
            except zlib.error:
                break
            data = d.unused_data
    else:
        texts.append(data)
    ids = []
    for text in texts:
        for line in text.split(b"\n"):
            try:
                event = json.loads(line)
            except ValueError:
                continue
            if isinstance(event, dict) and isinstance(event.get("event_id"), str):
                ids.append(event["event_id"])
    return ids


def read_file(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None  # gone between listing and reading (an upload, a rename)


def sandbox_ids(sandbox):
    ids = set()
    for root, _, names in os.walk(os.path.join(sandbox, "Documents", "logs")):
        for name in names:
            data = read_file(os.path.join(root, name))
            if data:
                ids.update(event_ids(data))
    return ids


def process_readings(pid):
    row = {}
    try:
        for line in open(f"/proc/{pid}/status"):
            key, _, value = line.partition(":")
            if key == "VmRSS":
                row["rss_kb"] = int(value.split()[0])
            elif key == "Threads":
                row["threads"] = int(value)
        row["fds"] = len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        pass  # the daemon has exited (the final sample)
    return row


def sandbox_readings(sandbox, scratch):
    row = {"sandbox_bytes": 0, "wal_bytes": 0, "file_log_bytes": 0, "sandbox_rest_bytes": 0, "event_files": 0,
           "defaults_bytes": 0}
    for root, _, names in os.walk(sandbox):
        for name in names:
            try:
                size = os.lstat(os.path.join(root, name)).st_size
            except OSError:
                continue
            row["sandbox_bytes"] += size
            part = ("wal_bytes" if name.endswith(".sqlite-wal") else
                    "file_log_bytes" if name in ("log.txt", "log.txt.1") else "sandbox_rest_bytes")
            row[part] += size
    logs = os.path.join(sandbox, "Documents", "logs")
    row["event_files"] = len(os.listdir(logs)) if os.path.isdir(logs) else 0
    for path in glob.glob(os.path.join(sandbox, "Library", "Preferences", "*.plist")):
        row["defaults_bytes"] += os.path.getsize(path)
    # The databases are read on a copy (with their write-ahead log), never
    # opened in place beside the daemon's own connection.
    for path in sorted(glob.glob(os.path.join(sandbox, "**", "*.sqlite"), recursive=True)):
        name = os.path.splitext(os.path.basename(path))[0]
        copy = os.path.join(scratch, os.path.basename(path))
        for suffix in ("", "-wal"):
            if os.path.exists(copy + suffix):
                os.remove(copy + suffix)
        try:
            shutil.copyfile(path, copy)
            if os.path.exists(path + "-wal"):
                shutil.copyfile(path + "-wal", copy + "-wal")
            db = sqlite3.connect(copy)
            tables = [r[0] for r in db.execute(
                "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name")]
            for table in tables:
                row[f"db:{name}:{table}"] = db.execute(f'SELECT COUNT(*) FROM "{table}"').fetchone()[0]
            db.close()
        except (OSError, sqlite3.Error) as e:
            print(f"soak: reading {path}: {e}", file=sys.stderr)
    return row


def device_user(out):
    """The user id the daemon announced when it started."""
    try:
        text = open(os.path.join(out, "hostd.out")).read()
    except OSError:
        return None
    mark = " for user "
    at = text.find(mark)
    return text[at + len(mark):].split(" ", 1)[0] if at >= 0 else None


def bucket_readings(out):
    """Lists the bucket, fetches the objects not fetched before, and counts
    objects, bytes and distinct event ids."""
    import botocore.config
    import botocore.session
    endpoint = open(os.path.join(out, "endpoint")).read().strip()
    session = botocore.session.get_session()
    client = session.create_client("s3", region_name="us-east-1", endpoint_url=endpoint,
                                   aws_access_key_id=ACCESS_KEY, aws_secret_access_key=SECRET_KEY,
                                   config=botocore.config.Config(s3={"addressing_style": "path"}))
    index_path = os.path.join(out, "objects.json")
    index = json.load(open(index_path)) if os.path.exists(index_path) else {}
    objects = []
    # A shared gateway holds other devices' objects too: only this
    # device's user counts, and its id is in every key it uploads. (A
    # simulated run has its own gateway, and no daemon to name the user.)
    user = device_user(out)
    for page in client.get_paginator("list_objects_v2").paginate(Bucket=BUCKET):
        objects.extend(o for o in page.get("Contents", []) if not user or f"_{user}_" in o["Key"])
    for o in objects:
        key = o["Key"]
        if key in index and index[key]["bytes"] == o["Size"]:
            continue
        body = client.get_object(Bucket=BUCKET, Key=key)["Body"].read()
        path = os.path.join(out, "objects", key)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(body)
        index[key] = {"bytes": len(body), "ids": event_ids(body)}
    with open(index_path + ".tmp", "w") as f:
        json.dump(index, f)
    os.replace(index_path + ".tmp", index_path)
    ids = set()
    for entry in index.values():
        ids.update(entry["ids"])
    return {"bucket_objects": len(index), "bucket_bytes": sum(e["bytes"] for e in index.values()),
            "bucket_events": len(ids)}, ids, index


def take_sample(out, pid, record=True, at=None):
    """Takes one sample (kept in samples.jsonl when `record`) and returns the
    event ids seen on the device so far, those in the sandbox now, and those
    in the bucket (None when it could not be read)."""
    sandbox = os.path.join(out, "sandbox")
    scratch = os.path.join(out, "tmp", "db")
    os.makedirs(scratch, exist_ok=True)
    now = datetime.datetime.now(datetime.timezone.utc)
    samples_path = os.path.join(out, "samples.jsonl")
    began = None
    if os.path.exists(samples_path):
        with open(samples_path) as f:
            first = f.readline()
            if first:
                began = json.loads(first)["time"]
    row = {"time": now.strftime("%Y-%m-%dT%H:%M:%SZ")}
    row["elapsed_s"] = at if at is not None else 0 if began is None else round(
        (now - datetime.datetime.strptime(began, "%Y-%m-%dT%H:%M:%SZ").replace(
            tzinfo=datetime.timezone.utc)).total_seconds())
    if pid:
        row.update(process_readings(pid))
    row.update(sandbox_readings(sandbox, scratch))
    # Every event id ever seen in the sandbox's files: what the device
    # recorded, as far as a sample a minute can see it.
    seen_path = os.path.join(out, "seen-ids.txt")
    seen = set(open(seen_path).read().split()) if os.path.exists(seen_path) else set()
    here = sandbox_ids(sandbox)
    new = here - seen
    with open(seen_path, "a") as f:
        for i in sorted(new):
            f.write(i + "\n")
    seen |= new
    row["events_seen"] = len(seen)
    try:
        readings, in_bucket, _ = bucket_readings(out)
        row.update(readings)
    except Exception as e:  # an outage of the gateway is a gap in the samples, not the end of the run
        print(f"soak: reading the bucket: {e}", file=sys.stderr)
        in_bucket = None
    if record:
        with open(samples_path, "a") as f:
            f.write(json.dumps(row) + "\n")
    return seen, here, in_bucket


def load_samples(out):
    with open(os.path.join(out, "samples.jsonl")) as f:
        return [json.loads(line) for line in f if line.strip()]


def columns_of(samples):
    names = []
    for s in samples:
        for k in s:
            if k not in names:
                names.append(k)
    return names


def write_csv(out, samples):
    names = columns_of(samples)
    with open(os.path.join(out, "soak.csv.tmp"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(names)
        for s in samples:
            w.writerow([s.get(n, "") for n in names])
    os.replace(os.path.join(out, "soak.csv.tmp"), os.path.join(out, "soak.csv"))


# ---------------------------------------------------------------- the verdict

def fit(points):
    """Least-squares slope (per second) and mean of (t, y) points."""
    n = len(points)
    mt = sum(t for t, _ in points) / n
    my = sum(y for _, y in points) / n
    var = sum((t - mt) ** 2 for t, _ in points)
    slope = 0.0 if var == 0 else sum((t - mt) * (y - my) for t, y in points) / var
    return slope, my


def floors(points, window):
    """The lowest value in each whole window: a series that steps (event
    files filling between uploads, then emptied) is judged on the level it
    returns to, so the teeth of the saw do not pass for growth."""
    if not points or window <= 0:
        return points
    t0 = points[0][0]
    groups = {}
    for t, y in points:
        groups.setdefault(int((t - t0) // window), []).append((t, y))
    last = int((points[-1][0] - t0) // window)
    out = []
    for k, group in sorted(groups.items()):
        if k == last and points[-1][0] - t0 < (k + 1) * window - 1e-9 and len(groups) > 1:
            continue  # an unfinished window might not have reached its floor yet
        out.append((t0 + (k + 0.5) * window, min(y for _, y in group)))
    return out


def judge_series(points, window, since=None):
    """(verdict, detail) of one series: "grows", "flat" or "short". Judged on
    the samples from `since` on, or on the last half."""
    if len(points) < 6:
        return "short", "fewer than six samples"
    half = points[len(points) // 2:] if since is None else [p for p in points if p[0] >= since]
    span = "over the last half" if since is None else f"from {since / DAY:g} days on"
    judged = floors(half, window) if window > 0 else half
    how = f"floors of {window:g} s windows" if window > 0 else "every sample"
    if len(judged) < 4:
        return "short", f"the last half holds {len(judged)} whole window(s) of {window:g} s, fewer than four"
    slope, mean = fit(judged)
    per_day = slope * DAY
    if slope <= 0:
        return "flat", f"slope {per_day:+.4g}/day {span} ({how})"
    days = math.inf if mean <= 0 and per_day == 0 else (mean / per_day if mean > 0 else 0.0)
    detail = f"slope {per_day:+.4g}/day {span} ({how}), mean {mean:.6g}: doubles in {days:.3g} days"
    # A series that wanders by a step (descriptors between 19 and 22) can
    # end a short span high: its slope is growth only when the rise it
    # predicts over the span stands out of the scatter around the line.
    t0 = judged[0][0]
    my = mean
    mt = sum(t for t, _ in judged) / len(judged)
    scatter = math.sqrt(sum((y - (my + slope * (t - mt))) ** 2 for t, y in judged) / len(judged))
    rise = slope * (judged[-1][0] - t0)
    if days < DOUBLING_LIMIT_DAYS and rise <= 2 * scatter:
        return "flat", detail + f", but its rise of {rise:.4g} is within twice the scatter ({scatter:.3g})"
    return ("grows" if days < DOUBLING_LIMIT_DAYS else "flat"), detail


def judge_table(times, table, window, retained=RETAINED_HISTORY, since=None):
    """Verdict lines for every judged series of a table {name: [values]}, and whether any grows."""
    lines, failed = [], False
    for name, values in table.items():
        if name in CUMULATIVE:
            lines.append(f"  {name}: delivered so far, {values[-1] if values else 0} (not judged for growth)")
            continue
        present = [float(v) for v in values if v not in (None, "")]
        if name in PARTS:
            lines.append(f"  {name}: {present[-1] if present else 0:g} at the end (judged in its parts)")
            continue
        if name in CAPPED and present:
            cap, why = CAPPED[name]
            over = max(present) > cap
            failed |= over
            lines.append(f"  {name}: {'GROWS' if over else 'CAPPED'}: at most {max(present):g}, "
                         f"{'over' if over else 'within'} {cap} ({why})")
            continue
        points = [(t, float(v)) for t, v in zip(times, values) if v not in (None, "")]
        verdict, detail = judge_series(points, window, since)
        if name in retained and since is None and verdict == "grows":
            verdict = "retained"
            detail += "; kept for days by design, judged by the 90-day virtual run"
        failed |= verdict == "grows"
        lines.append(f"  {name}: {verdict.upper()}: {detail}")
    return lines, failed


def span_text(seconds):
    return f"{seconds / DAY:.0f} days" if seconds >= 2 * DAY else f"{seconds / 60:.0f} min"


def chart(out, samples, verdicts, title):
    names = [n for n in columns_of(samples) if n not in ("time", "elapsed_s")]
    w, h, pad = 320, 110, 30
    cells = []
    for name in names:
        pts = [(s["elapsed_s"], s[name]) for s in samples if s.get(name) not in (None, "")]
        if not pts:
            continue
        t1 = max(pts[-1][0], 1)
        lo = min(y for _, y in pts)
        hi = max(y for _, y in pts)
        span = (hi - lo) or 1
        path = " ".join(f"{pad + (w - pad - 5) * t / t1:.1f},{h - 20 - (h - 35) * (y - lo) / span:.1f}" for t, y in pts)
        verdict = verdicts.get(name, "")
        colour = "#b00020" if verdict.startswith("GROWS") else "#1f5fa8"
        cells.append(
            f'<figure><svg width="{w}" height="{h}" viewBox="0 0 {w} {h}" role="img" aria-label="{html.escape(name)}">'
            f'<rect x="{pad}" y="15" width="{w - pad - 5}" height="{h - 35}" fill="#f6f6f6"/>'
            f'<polyline fill="none" stroke="{colour}" stroke-width="1.5" points="{path}"/>'
            f'<text x="{pad}" y="11" font-size="11">{html.escape(name)}</text>'
            f'<text x="2" y="{h - 20}" font-size="9">{lo:g}</text><text x="2" y="24" font-size="9">{hi:g}</text>'
            f'<text x="{pad}" y="{h - 6}" font-size="9">0</text>'
            f'<text x="{w - 5}" y="{h - 6}" font-size="9" text-anchor="end">{span_text(t1)}</text></svg>'
            f'<figcaption>{html.escape(verdict)}</figcaption></figure>')
    page = (f'<!doctype html><meta charset="utf-8"><title>{html.escape(title)}</title>'
            '<style>body{font:13px sans-serif;margin:1em}figure{display:inline-block;margin:6px;width:330px;'
            'vertical-align:top}figcaption{font-size:11px;color:#444}</style>'
            f'<h1>{html.escape(title)}</h1><p>{len(samples)} samples; each chart runs from its lowest to its '
            'highest value; red: grows without bound.</p>' + "".join(cells))
    with open(os.path.join(out, "soak.html.tmp"), "w") as f:
        f.write(page)
    os.replace(os.path.join(out, "soak.html.tmp"), os.path.join(out, "soak.html"))


def report(out, every, final, seen=None, here=None, in_bucket=None, since=None):
    samples = load_samples(out)
    write_csv(out, samples)
    plan_ = json.load(open(os.path.join(out, "plan.json")))
    window = max(plan_["upload_seconds"], every)
    names = [n for n in columns_of(samples) if n not in ("time", "elapsed_s")]
    times = [s["elapsed_s"] for s in samples]
    table = {n: [s.get(n) for s in samples] for n in names}
    lines, failed = judge_table(times, table, window, since=since)
    verdicts = {}
    for line in lines:
        name = line.strip()
        for n in names:
            if name.startswith(n + ": "):
                verdicts[n] = name[len(n) + 2:]
    text = [f"{'final' if final else 'so far'}: {len(samples)} samples over {times[-1] / 60:.1f} min"
            f" ({times[-1] / DAY:.2f} days)"]
    text.append(f"growth (fails when the slope {'over the last half' if since is None else f'from {since / DAY:g} days on'}"
                f" would double the level within {DOUBLING_LIMIT_DAYS:g} days):")
    text += lines
    if final:
        missing = sorted(seen - here - in_bucket) if in_bucket is not None else None
        if missing is None:
            text.append("events: the bucket could not be read at the end")
            failed = True
        else:
            text.append(f"events: {len(seen)} seen on the device, {len(seen & in_bucket)} of them in the bucket, "
                        f"{len((seen - in_bucket) & here)} still in the sandbox, {len(missing)} missing")
            for i in missing[:20]:
                text.append(f"  missing: {i}")
            failed |= bool(missing)
        text.append("FAIL" if failed else "PASS")
    with open(os.path.join(out, "verdict.txt"), "w") as f:
        f.write("\n".join(text) + "\n")
    chart(out, samples, verdicts, f"soak, {span_text(times[-1])}")
    return failed, text


def sample_command(args):
    take_sample(args.out, args.pid, at=args.at)
    report(args.out, args.every, final=False, since=args.since)


def verdict_command(args):
    # After the daemon's stop: read for the event check, not a sample of its
    # life (a stopped daemon has no memory to chart).
    seen, here, in_bucket = take_sample(args.out, None, record=False)
    failed, text = report(args.out, args.every, final=True, seen=seen, here=here, in_bucket=in_bucket,
                          since=args.since)
    print("\n".join(text))
    print(f"soak: {os.path.join(args.out, 'soak.csv')}, {os.path.join(args.out, 'soak.html')}")
    sys.exit(1 if failed else 0)


def judge_command(args):
    with open(args.csv) as f:
        rows = list(csv.reader(f))
    header, rows = rows[0], rows[1:]
    at = header.index("elapsed_s") if "elapsed_s" in header else 0
    times = [float(r[at]) for r in rows]
    table = {name: [float(r[i]) if r[i] != "" else None for r in rows]
             for i, name in enumerate(header) if i != at and name != "time"}
    lines, failed = judge_table(times, table, args.window, tuple(args.retained), args.since)
    print("\n".join(lines))
    print("FAIL" if failed else "PASS")
    sys.exit(1 if failed else 0)


def ids_command(args):
    """Event ids of every whole line in the files below a directory, as one
    JSON array."""
    ids = []
    for root, _, names in os.walk(args.directory):
        for name in sorted(names):
            data = read_file(os.path.join(root, name))
            if data:
                ids.extend(event_ids(data))
    print(json.dumps(ids))


def check_command(args):
    """What a finished short run must have left: a row a sample with every
    series, events that reached the bucket, a chart and a passing verdict."""
    problems = []
    with open(os.path.join(args.out, "soak.csv")) as f:
        rows = list(csv.DictReader(f))
    if len(rows) < args.min_samples:
        problems.append(f"{len(rows)} samples, expected at least {args.min_samples}")
    for name in ("rss_kb", "threads", "fds", "sandbox_bytes", "wal_bytes", "sandbox_rest_bytes", "event_files",
                 "defaults_bytes", "db:VisitModel:Visit",
                 "events_seen", "bucket_objects", "bucket_bytes", "bucket_events"):
        values = [r.get(name) for r in rows if r.get(name) not in (None, "")]
        if not values:
            problems.append(f"no samples of {name}")
        elif name in ("rss_kb", "threads", "fds", "events_seen", "bucket_objects") and float(values[-1]) <= 0:
            problems.append(f"{name} ends at {values[-1]}")
    page = open(os.path.join(args.out, "soak.html")).read()
    if page.count("<svg") < 10:
        problems.append(f"the chart holds {page.count('<svg')} series")
    verdict = open(os.path.join(args.out, "verdict.txt")).read().split("\n")
    if "PASS" not in verdict or " 0 missing" not in "\n".join(verdict):
        problems.append("the verdict is not a pass with no event missing")
    for p in problems:
        print(f"soak check: {p}", file=sys.stderr)
    print("soak check: " + ("passed" if not problems else "failed"))
    sys.exit(1 if problems else 0)


def selftest(_):
    """The judge on series whose answer is known."""
    minute = 60.0
    times = [i * minute for i in range(121)]
    level = 1000.0
    cases = [
        ("flat", [level] * 121, "flat"),
        ("noise", [level + (7 * i % 5) for i in range(121)], "flat"),
        # Filling between uploads every ten minutes and emptied at each.
        ("saw", [level + 100 * (i % 10) for i in range(121)], "flat"),
        # The same saw, the level it returns to creeping up a byte a minute:
        # doubling in under a day.
        ("saw-out-of-step", [level + 100 * ((i + 4) % 10) for i in range(121)], "flat"),
        ("saw-creeping", [level + 100 * (i % 10) + i for i in range(121)], "grows"),
        ("linear", [level + 5 * i for i in range(121)], "grows"),
        # Rising fast, then settled: only the last half counts.
        ("warm-up", [level * min(1.0, 0.2 + i / 50) for i in range(121)], "flat"),
        # A month to double is the limit: a little slower passes, faster fails.
        ("just-slow-enough", [level * (1 + i * minute / (40 * DAY)) for i in range(121)], "flat"),
        ("just-too-fast", [level * (1 + i * minute / (20 * DAY)) for i in range(121)], "grows"),
        ("from-zero", [0.0] * 60 + [float(i) for i in range(61)], "grows"),
        ("falling", [level - i for i in range(121)], "flat"),
        # A leak of one descriptor every ten minutes under a wander of one.
        ("leaking-steps", [20.0 + (i * 7 % 4) // 2 + i // 10 for i in range(121)], "grows"),
    ]
    failures = 0
    for name, values, expected in cases:
        verdict, detail = judge_series(list(zip(times, values)), 10 * minute)
        ok = verdict == expected
        failures += not ok
        print(f"{'ok  ' if ok else 'FAIL'} {name}: {verdict} (expected {expected}): {detail}")
    # The daemon's open descriptors as sampled every ten minutes of a sped-up
    # run: wandering between 19 and 22 and ending high, bounded all along.
    fds = [21, 22, 22, 22, 20, 21, 21, 21, 21, 22, 22, 21, 21, 22, 21, 21, 21, 21, 22, 21, 21, 20, 20, 19, 20, 20, 22,
           21, 22, 21, 21, 21, 22, 21, 21, 21, 22, 21, 21, 21, 21, 20, 20, 21, 21, 21, 21, 21, 21, 21, 21, 20, 22, 22,
           22, 21, 22, 22, 22, 22]
    verdict, detail = judge_series([(i * 600.0, float(v)) for i, v in enumerate(fds)], 600)
    if verdict != "flat":
        failures += 1
        print(f"FAIL wandering descriptors: {verdict}: {detail}")
    # A write-ahead log filling steadily is judged against its cap, not its
    # slope; past the cap it fails.
    filling = {"wal_bytes": [i * 8240.0 for i in range(121)], "sandbox_rest_bytes": [level] * 121}
    past_cap = {"wal_bytes": [i * 41200.0 for i in range(121)]}
    if judge_table(times, filling, 600)[1] or not judge_table(times, past_cap, 600)[1]:
        failures += 1
        print("FAIL the write-ahead log's cap")
    verdict, _ = judge_series([(0.0, 1.0)] * 3, 600)
    if verdict != "short":
        failures += 1
        print(f"FAIL three samples: {verdict} (expected short)")
    # The event reader: a damaged gzip member costs only itself, and a line
    # cut short is no line.
    whole = zlib.compressobj(wbits=31)
    member = whole.compress(b'{"event_id":"a"}\n{"event_id":"b"}\n') + whole.flush()
    ids = event_ids(member + b"\x1f\x8b\x08garbage")
    plain = event_ids(b'{"event_id":"c"}\n{"event_id":"d"')
    if ids != ["a", "b"] or plain != ["c"]:
        failures += 1
        print(f"FAIL event reader: {ids} {plain}")
    print("selftest: " + ("passed" if not failures else f"{failures} failed"))
    sys.exit(1 if failures else 0)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="command", required=True)
    a = sub.add_parser("plan")
    a.add_argument("--loop-seconds", type=int, required=True)
    a.add_argument("--upload-seconds", type=int, required=True)
    a.add_argument("--configuration", required=True)
    a.add_argument("--out", required=True)
    a.add_argument("--as-served", action="store_true", help="serve the configuration unchanged")
    a.set_defaults(run=plan)
    a = sub.add_parser("deployment")
    for flag in ("--template", "--services", "--endpoint", "--out"):
        a.add_argument(flag, required=True)
    a.add_argument("--gpsd")
    a.set_defaults(run=deployment)
    a = sub.add_parser("sample")
    a.add_argument("--out", required=True)
    a.add_argument("--pid", type=int)
    a.add_argument("--every", type=int, required=True)
    a.add_argument("--at", type=int, help="the sample's time in seconds (simulated runs)")
    a.add_argument("--from", dest="since", type=int, help="judge from this time on, not the last half")
    a.set_defaults(run=sample_command)
    a = sub.add_parser("verdict")
    a.add_argument("--out", required=True)
    a.add_argument("--every", type=int, required=True)
    a.add_argument("--from", dest="since", type=int)
    a.set_defaults(run=verdict_command)
    a = sub.add_parser("judge")
    a.add_argument("csv")
    a.add_argument("--window", type=float, default=0)
    a.add_argument("--retained", nargs="*", default=[])
    a.add_argument("--from", dest="since", type=float)
    a.set_defaults(run=judge_command)
    a = sub.add_parser("ids")
    a.add_argument("directory")
    a.set_defaults(run=ids_command)
    a = sub.add_parser("check")
    a.add_argument("--out", required=True)
    a.add_argument("--min-samples", type=int, default=6)
    a.set_defaults(run=check_command)
    a = sub.add_parser("selftest")
    a.set_defaults(run=selftest)
    args = p.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
