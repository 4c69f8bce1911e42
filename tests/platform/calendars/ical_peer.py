"""iCalendar peer for the calendar store tests: reads our files with the
icalendar package and writes files it makes.

  ical_peer.py read FILE    one JSON line per event or reminder: kind, uid,
                            summary, start (ISO, with its offset), rrule,
                            recurrence-id, exdates, alarms (trigger seconds)
  ical_peer.py write FILE   a calendar with a weekly event at 09:00 in
                            Europe/Berlin across the March 2026 change to
                            summer time, and a reminder due on 2026-04-01
"""
import datetime
import json
import sys

import icalendar
import pytz


def iso(v):
    if v is None:
        return None
    d = v.dt
    return d.isoformat()


def read(path):
    with open(path, "rb") as f:
        cal = icalendar.Calendar.from_ical(f.read())
    print(json.dumps({"calname": str(cal.get("X-WR-CALNAME"))}))
    for c in cal.walk():
        if c.name not in ("VEVENT", "VTODO"):
            continue
        ex = c.get("EXDATE")
        exdates = []
        for e in (ex if isinstance(ex, list) else [ex] if ex else []):
            exdates += [d.dt.isoformat() for d in e.dts]
        alarms = [int(a.get("TRIGGER").dt.total_seconds()) for a in c.walk("VALARM")
                  if isinstance(a.get("TRIGGER").dt, datetime.timedelta)]
        print(json.dumps({
            "kind": c.name,
            "uid": str(c.get("UID")),
            "summary": str(c.get("SUMMARY")) if c.get("SUMMARY") is not None else None,
            "start": iso(c.get("DTSTART")),
            "due": iso(c.get("DUE")),
            "rrule": c.get("RRULE").to_ical().decode() if c.get("RRULE") else None,
            "recurrence_id": iso(c.get("RECURRENCE-ID")),
            "exdates": exdates,
            "alarms": alarms,
        }, sort_keys=True))


def write(path):
    berlin = pytz.timezone("Europe/Berlin")
    cal = icalendar.Calendar()
    cal.add("prodid", "-//peer//tests//EN")
    cal.add("version", "2.0")
    cal.add("X-WR-CALNAME", "Theirs")
    ev = icalendar.Event()
    ev.add("uid", "weekly-standup@peer")
    ev.add("summary", "Stand-up, weekly")
    ev.add("dtstart", berlin.localize(datetime.datetime(2026, 3, 16, 9, 0)))
    ev.add("dtend", berlin.localize(datetime.datetime(2026, 3, 16, 9, 15)))
    ev.add("dtstamp", datetime.datetime(2026, 1, 1, tzinfo=pytz.utc))
    ev.add("rrule", {"freq": "weekly", "count": 4})
    alarm = icalendar.Alarm()
    alarm.add("action", "DISPLAY")
    alarm.add("description", "soon")
    alarm.add("trigger", datetime.timedelta(minutes=-10))
    ev.add_component(alarm)
    cal.add_component(ev)
    todo = icalendar.Todo()
    todo.add("uid", "todo-1@peer")
    todo.add("summary", "File the report")
    todo.add("dtstamp", datetime.datetime(2026, 1, 1, tzinfo=pytz.utc))
    todo.add("due", datetime.datetime(2026, 4, 1, 17, 0, tzinfo=pytz.utc))
    cal.add_component(todo)
    with open(path, "wb") as f:
        f.write(cal.to_ical())


if __name__ == "__main__":
    {"read": read, "write": write}[sys.argv[1]](sys.argv[2])
