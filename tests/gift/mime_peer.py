#!/usr/bin/python3
"""Reads a gift .eml the way a mail program does, through Python's standard email package, and
prints what it found as JSON: the header names in order, the decoded Subject and To, the parser's
defects and every leaf part with its decoded content."""
import base64
import email
import email.policy
import json
import sys


def addresses(message):
    """The address of every mailbox in To, as a mail program would send to them."""
    if 'To' not in message:
        return []
    try:
        return [a.addr_spec for a in message['To'].addresses]
    except Exception as error:  # a header the parser cannot take apart at all
        return ['unparsable: ' + str(error)]


def main(path):
    with open(path, 'rb') as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    found = {
        'headers': list(message.keys()),
        'subject': str(message['Subject']) if 'Subject' in message else None,
        'to': str(message['To']) if 'To' in message else None,
        'date': str(message['Date']) if 'Date' in message else None,
        'contentType': message.get_content_type(),
        'relatedType': message.get_param('type'),
        'defects': [type(d).__name__ for d in message.defects],
        'addresses': addresses(message),
        'parts': [],
    }
    for part in message.walk():
        found['defects'] += [type(d).__name__ for d in part.defects]
        if part.is_multipart():
            found['parts'].append({'type': part.get_content_type()})
            continue
        entry = {'type': part.get_content_type(), 'charset': part.get_content_charset()}
        if part.get_content_maintype() == 'text':
            entry['text'] = part.get_content()
        else:
            entry['base64'] = base64.b64encode(part.get_content()).decode('ascii')
            entry['contentID'] = str(part['Content-ID'])
            entry['filename'] = part.get_filename()
            entry['disposition'] = part.get_content_disposition()
        found['parts'].append(entry)
    json.dump(found, sys.stdout)


if __name__ == '__main__':
    main(sys.argv[1])
