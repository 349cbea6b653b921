"""``Library    CorvaneLibrary``: the short name of :class:`corvane.robot.CorvaneLibrary`."""

from corvane.robot import CorvaneLibrary

__all__ = ["CorvaneLibrary"]
