#!/usr/bin/python3
"""Plays another calendar application against Posella's calendar file, through Debian's
python3-icalendar: dumps the events it reads, and moves or deletes one as a user would."""
import datetime
import json
import sys

import icalendar


def load(path):
    with open(path, 'rb') as f:
        return icalendar.Calendar.from_ical(f.read())


def save(path, calendar):
    with open(path, 'wb') as f:
        f.write(calendar.to_ical())


def instant(prop):
    value = prop.dt
    return {
        'local': value.strftime('%Y-%m-%dT%H:%M:%S'),
        'utc': value.astimezone(datetime.timezone.utc).strftime('%Y-%m-%dT%H:%M:%SZ'),
        'tzid': prop.params.get('TZID', ''),
        'zone': str(value.tzinfo),
    }


def dump(path):
    calendar = load(path)
    events = []
    for event in calendar.walk('VEVENT'):
        events.append({
            'uid': str(event.get('UID', '')),
            'summary': str(event.get('SUMMARY', '')),
            'start': instant(event['DTSTART']) if 'DTSTART' in event else None,
            'end': instant(event['DTEND']) if 'DTEND' in event else None,
            'description': str(event.get('DESCRIPTION', '')),
            'url': str(event.get('URL', '')),
            'extra': str(event.get('X-PEER-NOTE', '')),
        })
    timezones = [str(tz.get('TZID')) for tz in calendar.walk('VTIMEZONE')]
    print(json.dumps({'events': events, 'timezones': timezones}))


def move(path, uid, hours):
    calendar = load(path)
    shift = datetime.timedelta(hours=float(hours))
    for event in calendar.walk('VEVENT'):
        if str(event.get('UID')) == uid:
            for key in ('DTSTART', 'DTEND'):
                prop = event[key]
                params = prop.params
                event[key] = icalendar.vDDDTypes(prop.dt + shift)
                event[key].params.update(params)
            event['X-PEER-NOTE'] = 'moved by the peer'
    save(path, calendar)


def delete(path, uid):
    calendar = load(path)
    calendar.subcomponents = [c for c in calendar.subcomponents
                              if not (c.name == 'VEVENT' and str(c.get('UID')) == uid)]
    save(path, calendar)


if __name__ == '__main__':
    command, path = sys.argv[1], sys.argv[2]
    if command == 'dump':
        dump(path)
    elif command == 'move':
        move(path, sys.argv[3], sys.argv[4])
    elif command == 'delete':
        delete(path, sys.argv[3])
    else:
        sys.exit('unknown command ' + command)
