# A second reading of the Blender fixtures by an independent COLLADA reader (Debian python3-collada):
#
#   /usr/bin/python3 pycollada_report.py > pycollada-report.txt
#
# Lists what it finds of the libraries: lights, cameras, images, effects, materials, the triangles
# of every geometry's primitives with their material symbols, the joints and influences of every
# skin, and the channels of every animation with their key counts.
import glob
import os

import collada
from collada.common import COLLADA_NS as NS

HERE = os.path.dirname(os.path.abspath(__file__))


def color(value):
    return ",".join("%g" % c for c in value) if isinstance(value, tuple) else type(value).__name__


for path in sorted(glob.glob(os.path.join(HERE, "*.dae"))):
    dae = collada.Collada(path)
    print("[%s]" % os.path.splitext(os.path.basename(path))[0])
    print("up_axis %s unit_meter %g" % (dae.assetInfo.upaxis, dae.assetInfo.unitmeter))
    for light in dae.lights:
        line = "light %s %s color=%s" % (light.id, type(light).__name__, color(light.color))
        if isinstance(light, collada.light.SpotLight):
            line += " falloff_ang=%g falloff_exp=%g" % (light.falloff_ang, light.falloff_exp)
        print(line)
    for camera in dae.cameras:
        print("camera %s %s xfov=%s yfov=%s aspect=%s znear=%g zfar=%g" % (
            camera.id, type(camera).__name__, camera.xfov, camera.yfov, camera.aspect_ratio, camera.znear, camera.zfar))
    for image in dae.images:
        print("image %s path=%s" % (image.id, image.path))
    for effect in dae.effects:
        print("effect %s shadingtype=%s diffuse=%s ambient=%s specular=%s" % (
            effect.id, effect.shadingtype, color(effect.diffuse), color(effect.ambient), color(effect.specular)))
    for material in dae.materials:
        print("material %s effect=%s" % (material.id, material.effect.id))
    print("geometries %d" % len(dae.geometries))
    for geometry in dae.geometries:
        print("geometry %s %s" % (geometry.id, " ".join(
            "%s:%d:%s" % (type(p).__name__, len(p), p.material) for p in geometry.primitives)))
    for skin in dae.controllers:
        print("skin %s source=%s joints=%s influences=%d" % (
            skin.id, skin.geometry.id, ",".join(str(j[0]) for j in skin.weight_joints.data),
            sum(len(v) for v in skin.index)))

    def channels(animation):
        for child in animation.children:
            yield from channels(child)
        node = animation.xmlnode
        for channel in node.findall("{%s}channel" % NS):
            source = channel.get("source").lstrip("#")
            sampler = node.find("{%s}sampler[@id='%s']" % (NS, source))
            inputs = {i.get("semantic"): i.get("source").lstrip("#") for i in sampler.findall("{%s}input" % NS)}
            times = animation.sourceById[inputs["INPUT"]]
            yield channel.get("target"), len(times)

    for animation in dae.animations:
        for target, keys in channels(animation):
            print("channel %s keys=%d" % (target, keys))
    print()
