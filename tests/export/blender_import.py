# Imports a glTF file into an empty Blender scene and writes what Blender made of it as JSON:
# every object's name and type, and the triangles of the meshes it holds.
# Run as: blender -b --factory-startup --python-exit-code 1 --python blender_import.py -- IN OUT
import json
import sys

import bpy
import numpy

# Debian 12's Blender 3.4 importer still spells numpy's boolean type np.bool, which numpy 1.24
# (Debian 12's) removed; the alias stands for the builtin, as it always did.
if not hasattr(numpy, "bool"):
    numpy.bool = bool

arguments = sys.argv[sys.argv.index("--") + 1:]
source, report = arguments[0], arguments[1]

bpy.ops.wm.read_factory_settings(use_empty=True)
bpy.ops.import_scene.gltf(filepath=source)

objects = []
triangles = 0
for obj in bpy.context.scene.objects:
    objects.append({"name": obj.name, "type": obj.type})
    if obj.type == "MESH":
        triangles += sum(len(polygon.vertices) - 2 for polygon in obj.data.polygons)

materials = sorted(m.name for m in bpy.data.materials)
with open(report, "w", encoding="utf-8") as out:
    json.dump({"objects": objects, "triangles": triangles, "materials": materials}, out)
