"""The fields of a protobuf message as "path=value" lines, for the interop scripts.

Fields come in field-number order, nested messages as "outer.inner", repeated ones as
"name[i]"; enumerations by value name, bytes in hex, booleans as true or false.
"""


def flatten(prefix, message, out):
    for field, value in message.ListFields():
        path = f"{prefix}{field.name}"
        if field.label == field.LABEL_REPEATED:
            for i, element in enumerate(value):
                flatten(f"{path}[{i}].", element, out)
        elif field.type == field.TYPE_MESSAGE:
            flatten(f"{path}.", value, out)
        elif field.type == field.TYPE_ENUM:
            out.append(f"{path}={field.enum_type.values_by_number[value].name}")
        elif field.type == field.TYPE_BYTES:
            out.append(f"{path}={value.hex()}")
        elif field.type == field.TYPE_BOOL:
            out.append(f"{path}={'true' if value else 'false'}")
        else:
            out.append(f"{path}={value}")
